#!/usr/bin/env python3
"""Converts the Lensfun XML database into the studio's embedded lens database.

Usage: lensfun_to_json.py <lensfun xml folder> <out .json.gz> <out .cpp>

The output is one gzip member of compact JSON {"cameras": [...], "lenses": [...]} with the short
keys the loader reads (m, n, mt, c, d, t, v), and a C++ source that holds those bytes. The
Lensfun data is licensed CC-BY-SA 3.0; see the README.
"""
import gzip
import io
import json
import os
import sys
import xml.etree.ElementTree as ET


def text_of(parent, tag):
    """The element's text without a lang attribute (the database's canonical form)."""
    for el in parent.findall(tag):
        if "lang" not in el.attrib:
            return (el.text or "").strip()
    return None


def num(value, default=0.0):
    try:
        v = float(value)
    except (TypeError, ValueError):
        return default
    return int(v) if v.is_integer() and abs(v) < 1e15 else v


def convert(folder):
    cameras, lenses = [], []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".xml"):
            continue
        root = ET.parse(os.path.join(folder, name)).getroot()
        for cam in root.findall("camera"):
            rec = {"m": text_of(cam, "maker") or "", "n": text_of(cam, "model") or ""}
            mount = text_of(cam, "mount")
            if mount:
                rec["mt"] = mount
            crop = cam.find("cropfactor")
            if crop is not None:
                rec["c"] = num(crop.text, 1)
            cameras.append(rec)
        for lens in root.findall("lens"):
            rec = {"m": text_of(lens, "maker") or "", "n": text_of(lens, "model") or ""}
            mount = text_of(lens, "mount")
            if mount:
                rec["mt"] = mount
            crop = lens.find("cropfactor")
            if crop is not None:
                rec["c"] = num(crop.text, 1)
            dist, tca, vig = [], [], {}
            for cal in lens.findall("calibration"):
                for d in cal.findall("distortion"):
                    model = d.get("model")
                    f = num(d.get("focal"))
                    if model == "ptlens":
                        dist.append(["pt", f, num(d.get("a")), num(d.get("b")), num(d.get("c"))])
                    elif model == "poly3":
                        dist.append(["p3", f, num(d.get("k1")), 0, 0])
                    elif model == "poly5":
                        dist.append(["p5", f, num(d.get("k1")), num(d.get("k2")), 0])
                for t in cal.findall("tca"):
                    model = t.get("model")
                    f = num(t.get("focal"))
                    if model == "poly3":
                        tca.append(["p3", f, num(t.get("vr"), 1), num(t.get("cr")), num(t.get("br")),
                                    num(t.get("vb"), 1), num(t.get("cb")), num(t.get("bb"))])
                    elif model == "linear":
                        tca.append(["ln", f, num(t.get("kr"), 1), 0, 0, num(t.get("kb"), 1), 0, 0])
                for v in cal.findall("vignetting"):
                    if v.get("model") != "pa":
                        continue
                    key = (num(v.get("focal")), num(v.get("aperture")))
                    distance = num(v.get("distance"), 1000)
                    # One entry per focal length and aperture: the farthest subject distance.
                    if key not in vig or distance > vig[key][0]:
                        vig[key] = (distance, [key[0], key[1], num(v.get("k1")), num(v.get("k2")),
                                               num(v.get("k3"))])
            if not (dist or tca or vig):
                continue
            if dist:
                rec["d"] = dist
            if tca:
                rec["t"] = tca
            if vig:
                rec["v"] = [entry for _, entry in vig.values()]
            lenses.append(rec)
    return {"cameras": cameras, "lenses": lenses}


def main():
    folder, out_gz, out_cpp = sys.argv[1:4]
    text = json.dumps(convert(folder), ensure_ascii=False, separators=(",", ":"))
    text = text.replace("&", "\\u0026").replace("'", "\\u0027")
    buf = io.BytesIO()
    with gzip.GzipFile(fileobj=buf, mode="wb", compresslevel=9, mtime=0, filename="") as gz:
        gz.write(text.encode("utf-8"))
    data = buf.getvalue()
    with open(out_gz, "wb") as f:
        f.write(data)
    with open(out_cpp, "w") as f:
        f.write("// Generated from the Lensfun database (CC-BY-SA 3.0) by lensfun_to_json.py.\n")
        f.write("#include <cstddef>\n#include <cstdint>\n\nnamespace zavren::optics_db::detail {\n")
        f.write("extern const std::uint8_t kEmbeddedLensDb[];\nextern const std::size_t kEmbeddedLensDbSize;\n")
        f.write("alignas(16) const std::uint8_t kEmbeddedLensDb[] = {\n")
        for i in range(0, len(data), 24):
            f.write(",".join(str(b) for b in data[i:i + 24]) + ",\n")
        f.write("};\n")
        f.write("const std::size_t kEmbeddedLensDbSize = %d;\n" % len(data))
        f.write("}  // namespace zavren::optics_db::detail\n")


if __name__ == "__main__":
    main()
