#!/usr/bin/python3
"""Writes small stand-in models for every analysis stage and image model whose real network is
not shipped with the source: the same input and output names, element types and ranks as the
real models, with outputs the tests can predict (planted faces, landmarks, persons; simple
arithmetic on the input). Broken variants (wrong rank, an empty axis, too few values, a missing
output, a file that is no model) exercise the stages' refusals.

Usage: make_stand_in_models.py OUTPUT_FOLDER
"""
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
FLOAT = TensorProto.FLOAT
INT32 = TensorProto.INT32


def save(folder, name, nodes, inputs, outputs, inits=()):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializer=list(inits))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="zavren-stand-in")
    model.ir_version = 8
    onnx.checker.check_model(model)
    path = os.path.join(folder, name + ".onnx")
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def planted(input_name, outputs):
    """Nodes that give each output a constant while still reading the input: the input's mean
    times zero is added to every constant (so the runtime needs the input fed)."""
    nodes = [helper.make_node("ReduceMean", [input_name], ["mean_all"], keepdims=0),
             helper.make_node("Mul", ["mean_all", "zero"], ["nothing"])]
    inits = [const("zero", np.float32(0.0))]
    for out_name, values in outputs:
        inits.append(const(out_name + "_value", values.astype(np.float32)))
        nodes.append(helper.make_node("Add", [out_name + "_value", "nothing"], [out_name]))
    return nodes, inits


# ---- face detector ---------------------------------------------------------------------------

def yunet(folder, name, faces, drop=()):
    """faces: (stride, row, col, cls, obj, dx, dy, log_w, log_h)."""
    outs = []
    for s in (8, 16, 32):
        cells = (640 // s) ** 2
        arrays = {"cls": np.zeros((1, cells, 1)), "obj": np.zeros((1, cells, 1)),
                  "bbox": np.zeros((1, cells, 4)), "kps": np.full((1, cells, 10), 0.5)}
        for (fs, r, c, cls, obj, dx, dy, lw, lh) in faces:
            if fs != s:
                continue
            i = r * (640 // s) + c
            arrays["cls"][0, i, 0] = cls
            arrays["obj"][0, i, 0] = obj
            arrays["bbox"][0, i] = (dx, dy, lw, lh)
            # Eyes level with each other, one cell apart around the centre.
            arrays["kps"][0, i] = (dx - 0.5, dy - 0.3, dx + 0.5, dy - 0.3, dx, dy,
                                   dx - 0.4, dy + 0.5, dx + 0.4, dy + 0.5)
        for key in ("cls", "obj", "bbox", "kps"):
            out = f"{key}_{s}"
            if out not in drop:
                outs.append((out, arrays[key]))
    nodes, inits = planted("input", outs)
    save(folder, name, nodes,
         [helper.make_tensor_value_info("input", FLOAT, [1, 3, 640, 640])],
         [helper.make_tensor_value_info(n, FLOAT, list(v.shape)) for n, v in outs], inits)


# ---- face landmarks --------------------------------------------------------------------------

def face_mesh(count, closed):
    """`count` points in crop fractions: a ring, with eye corners, lids and irises placed."""
    pts = np.zeros((count, 3), dtype=np.float32)
    for i in range(count):
        a = 2 * math.pi * i / count
        pts[i] = (0.5 + 0.3 * math.cos(a), 0.55 + 0.3 * math.sin(a), 0.0)
    gap = 0.004 if closed else 0.03
    def eye(corner_a, corner_b, lids, cx):
        pts[corner_a] = (cx - 0.05, 0.45, 0)
        pts[corner_b] = (cx + 0.05, 0.45, 0)
        for upper, lower in lids:
            pts[upper] = (cx, 0.45 - gap, 0)
            pts[lower] = (cx, 0.45 + gap, 0)
    eye(33, 133, [(160, 144), (158, 153), (159, 145)], 0.38)
    eye(362, 263, [(385, 380), (387, 373), (386, 374)], 0.62)
    if count > 473:
        pts[468] = (0.38, 0.45, 0)
        pts[473] = (0.62, 0.45, 0)
    return pts


def landmarks(folder, name, values=1434, unit=1.0, presence_logit=3.0, closed=False,
              presence=True, input_shape=(1, 256, 256, 3)):
    count = max(values // 3 + (1 if values % 3 else 0), 1)
    pts = face_mesh(max(count, 478), closed)[:count].reshape(-1)[:values] * unit
    outs = [("Identity", pts.reshape(1, 1, 1, values))]
    if presence:
        outs.append(("Identity_1", np.full((1, 1, 1, 1), presence_logit)))
    nodes, inits = planted("input_12", outs)
    save(folder, name, nodes,
         [helper.make_tensor_value_info("input_12", FLOAT, list(input_shape))],
         [helper.make_tensor_value_info(n, FLOAT, list(v.shape)) for n, v in outs], inits)


# ---- face parsing ----------------------------------------------------------------------------

def face_parsing(folder, name, channels=19, rank=4, grey_class=None):
    """A 1 × 1 convolution: dark pixels are background (0), everything else skin (1); with
    `grey_class`, that class wins everywhere instead."""
    w = np.zeros((channels, 3, 1, 1), dtype=np.float32)
    b = np.zeros((channels,), dtype=np.float32)
    w[0, 0, 0, 0] = -1.0  # background grows as red falls
    if channels > 1:
        b[1] = 1.0
    if grey_class is not None:
        b[grey_class] = 100.0
    nodes = [helper.make_node("Conv", ["input", "w", "b"], ["scores" if rank != 4 else "output"])]
    out_shape = [1, channels, 512, 512]
    if rank == 3:
        nodes.append(helper.make_node("Squeeze", ["scores", "axis0"], ["output"]))
        out_shape = [channels, 512, 512]
    inits = [const("w", w), const("b", b)]
    if rank == 3:
        inits.append(const("axis0", np.array([0], dtype=np.int64)))
    save(folder, name, nodes,
         [helper.make_tensor_value_info("input", FLOAT, [1, 3, 512, 512])],
         [helper.make_tensor_value_info("output", FLOAT, out_shape)], inits)


# ---- body pose -------------------------------------------------------------------------------

def body_pose(folder, name, values=6 * 56):
    people = np.zeros((6, 56), dtype=np.float32)
    # Person 0: standing in the middle, the right shoulder (6) lower than the left (5).
    kp = people[0, :51].reshape(17, 3)
    for k in range(17):
        kp[k] = (0.2 + 0.04 * k, 0.5, 0.9)  # y, x, score
    kp[1] = (0.20, 0.45, 0.9)  # left eye
    kp[2] = (0.20, 0.55, 0.9)  # right eye, level
    kp[5] = (0.40, 0.40, 0.9)  # left shoulder
    kp[6] = (0.45, 0.60, 0.9)  # right shoulder, lower
    people[0, 55] = 0.8
    # Person 1: too unsure.
    people[1, :51].reshape(17, 3)[:] = (0.5, 0.5, 0.9)
    people[1, 55] = 0.1
    # Person 2: sure, on the left, with only four keypoints seen.
    kp2 = people[2, :51].reshape(17, 3)
    kp2[:] = (0.5, 0.1, 0.1)
    kp2[:4, 2] = 0.25
    people[2, 55] = 0.5
    flat = people.reshape(-1)[:values]
    nodes = [helper.make_node("Cast", ["input"], ["input_f"], to=FLOAT)]
    out = flat.reshape(1, -1) if values != 6 * 56 else people.reshape(1, 6, 56)
    more, inits = planted("input_f", [("output_0", out)])
    save(folder, name, nodes + more,
         [helper.make_tensor_value_info("input", INT32, [1, "h", "w", 3])],
         [helper.make_tensor_value_info("output_0", FLOAT, list(out.shape))], inits)


# ---- depth and matte ---------------------------------------------------------------------------

def mean_over_channels(folder, name, input_name, output_name, rank, empty=False, scale=None,
                       fixed=None, pool=None, offset=None):
    """The input's mean over its channels, optionally pooled, scaled and shifted; `rank` picks
    the output's form ([H, W], [1, H, W] or [1, 1, H, W]); `empty` cuts every row."""
    nodes, inits = [], []
    cur = input_name
    if pool:
        nodes.append(helper.make_node("AveragePool", [cur], ["pooled"], kernel_shape=[pool, pool],
                                      strides=[pool, pool]))
        cur = "pooled"
    nodes.append(helper.make_node("ReduceMean", [cur], ["mean"], axes=[1], keepdims=1))
    cur = "mean"
    if scale is not None:
        inits.append(const("scale", np.float32(scale)))
        nodes.append(helper.make_node("Mul", [cur, "scale"], ["scaled"]))
        cur = "scaled"
    if offset is not None:
        inits.append(const("offset", np.float32(offset)))
        nodes.append(helper.make_node("Add", [cur, "offset"], ["shifted"]))
        cur = "shifted"
    if empty:
        inits += [const("s0", np.array([0], dtype=np.int64)),
                  const("s1", np.array([0], dtype=np.int64)),
                  const("sa", np.array([2], dtype=np.int64))]
        nodes.append(helper.make_node("Slice", [cur, "s0", "s1", "sa"], ["cut"]))
        cur = "cut"
    if rank < 4:
        inits.append(const("squeeze", np.array(list(range(4 - rank)), dtype=np.int64)))
        nodes.append(helper.make_node("Squeeze", [cur, "squeeze"], [output_name]))
    else:
        nodes.append(helper.make_node("Identity", [cur], [output_name]))
    shape = fixed if fixed else [1, 3, "h", "w"]
    save(folder, name, nodes, [helper.make_tensor_value_info(input_name, FLOAT, shape)],
         [helper.make_tensor_value_info(output_name, FLOAT, [f"d{i}" for i in range(rank)])],
         inits)


# ---- LaMa and NAFNet -------------------------------------------------------------------------

def lama(folder, name, scale=1.0, short=False):
    """The hole filled with mid grey: output = (image + mask × 0.5) × scale."""
    inits = [const("half", np.float32(0.5)), const("scale", np.float32(scale))]
    nodes = [helper.make_node("Mul", ["mask", "half"], ["grey"]),
             helper.make_node("Add", ["image", "grey"], ["filled"]),
             helper.make_node("Mul", ["filled", "scale"], ["scaled" if short else "output"])]
    out_shape = [1, 3, 512, 512]
    if short:
        inits += [const("flat", np.array([-1], dtype=np.int64)),
                  const("b0", np.array([0], dtype=np.int64)),
                  const("b1", np.array([786431], dtype=np.int64))]
        nodes += [helper.make_node("Reshape", ["scaled", "flat"], ["flattened"]),
                  helper.make_node("Slice", ["flattened", "b0", "b1"], ["output"])]
        out_shape = [786431]
    save(folder, name, nodes,
         [helper.make_tensor_value_info("image", FLOAT, [1, 3, 512, 512]),
          helper.make_tensor_value_info("mask", FLOAT, [1, 1, 512, 512])],
         [helper.make_tensor_value_info("output", FLOAT, out_shape)], inits)


def nafnet(folder, name, mul=0.5, add=0.25, short=False):
    """output = lq × mul + add; `short` drops the last column."""
    inits = [const("mul", np.float32(mul)), const("add", np.float32(add))]
    nodes = [helper.make_node("Mul", ["lq", "mul"], ["m"]),
             helper.make_node("Add", ["m", "add"], ["a" if short else "out"])]
    if short:
        inits += [const("c0", np.array([0], dtype=np.int64)),
                  const("c1", np.array([-1], dtype=np.int64)),
                  const("ca", np.array([3], dtype=np.int64))]
        nodes.append(helper.make_node("Slice", ["a", "c0", "c1", "ca"], ["out"]))
    save(folder, name, nodes, [helper.make_tensor_value_info("lq", FLOAT, [1, 3, "h", "w"])],
         [helper.make_tensor_value_info("out", FLOAT, [1, 3, "h", "w2"])], inits)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    log32 = math.log(4.0)  # 4 cells of 32 pixels: a 128-pixel box
    two_faces = [(32, 5, 5, 0.9, 0.9, 0.5, 0.5, log32, log32),
                 (32, 5, 6, 0.8, 0.8, 0.5, 0.5, log32, log32),  # overlaps the first: dropped
                 (32, 5, 13, 0.7, 0.7, 0.5, 0.5, log32, log32)]
    yunet(folder, "yunet_planted", two_faces)
    yunet(folder, "yunet_no_kps32", two_faces, drop=("kps_32",))

    landmarks(folder, "landmarks")
    landmarks(folder, "landmarks_closed", closed=True)
    landmarks(folder, "landmarks_pixels", unit=256.0)
    landmarks(folder, "landmarks_1404", values=1404)
    landmarks(folder, "landmarks_1403", values=1403)
    landmarks(folder, "landmarks_one_output", presence=False)
    landmarks(folder, "landmarks_absent", presence_logit=-4.0)
    # A landmark model laid out channels first: it cannot take the stage's 256 × 256 crops.
    landmarks(folder, "landmarks_channels_first", input_shape=(1, 3, 256, 256))

    face_parsing(folder, "face_parsing")
    face_parsing(folder, "face_parsing_18", channels=18)
    face_parsing(folder, "face_parsing_rank3", rank=3)
    face_parsing(folder, "face_parsing_24", channels=24, grey_class=20)

    body_pose(folder, "body_pose")
    body_pose(folder, "body_pose_55", values=55)

    mean_over_channels(folder, "depth", "pixel_values", "predicted_depth", 3)
    mean_over_channels(folder, "depth_rank4", "pixel_values", "predicted_depth", 4)
    mean_over_channels(folder, "depth_rank2", "pixel_values", "predicted_depth", 2)
    mean_over_channels(folder, "depth_empty", "pixel_values", "predicted_depth", 3, empty=True)
    # Variable size: brightness in −1..1 shifted to 0..1, read as probabilities.
    mean_over_channels(folder, "matte", "input", "output", 4, scale=0.5, offset=0.5)
    # Variable size, values −1..1: the negative ones show logits.
    mean_over_channels(folder, "matte_logits", "input", "output", 4, scale=4.0)
    mean_over_channels(folder, "matte_fixed", "input", "output", 4, fixed=[1, 3, 1024, 1024],
                       pool=16, scale=4.0)
    mean_over_channels(folder, "matte_rank2", "input", "output", 2, scale=0.5, offset=0.5)
    mean_over_channels(folder, "matte_empty", "input", "output", 4, empty=True)

    lama(folder, "lama")
    lama(folder, "lama_255", scale=255.0)
    lama(folder, "lama_short", short=True)
    nafnet(folder, "nafnet")
    nafnet(folder, "nafnet_255", mul=255.0, add=0.0)
    nafnet(folder, "nafnet_short", short=True)

    # A model that declares no output at all.
    save(folder, "no_outputs",
         [helper.make_node("Identity", ["input"], ["unused"])],
         [helper.make_tensor_value_info("input", FLOAT, [1, 3, "h", "w"])], [])

    with open(os.path.join(folder, "garbage.onnx"), "wb") as f:
        f.write(bytes((i * 37 + 11) % 256 for i in range(4096)))


if __name__ == "__main__":
    main()
