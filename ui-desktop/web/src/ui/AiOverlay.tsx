// What the photo analysis found, drawn over the photo in the viewport: face boxes with their
// landmarks and irises, the face-zone, matte and depth previews, or the body poses. Positions are
// fractions of the analysed picture, which is the picture the viewport shows.
import { useStore } from "./context";
import type { AiAnalysis, AiOverlayKind } from "../store/aiAnalysis";

// The limbs of the 17 body keypoints: face, arms, trunk and legs.
const LIMBS: [number, number][] = [
  [0, 1],
  [0, 2],
  [1, 3],
  [2, 4],
  [5, 6],
  [5, 7],
  [7, 9],
  [6, 8],
  [8, 10],
  [5, 11],
  [6, 12],
  [11, 12],
  [11, 13],
  [13, 15],
  [12, 14],
  [14, 16],
];
const KEYPOINT_MIN_SCORE = 0.25;

function previewOf(a: AiAnalysis, kind: AiOverlayKind): string | null {
  if (kind === "parsing") return a.faceParsingPreviewUrl;
  if (kind === "matte") return a.subjectMattePreviewUrl;
  if (kind === "depth") return a.depthMapPreviewUrl;
  return null;
}

function Faces({ a }: { a: AiAnalysis }) {
  const w = Math.max(1, a.width);
  const h = Math.max(1, a.height);
  const dot = Math.max(1.5, Math.min(w, h) * 0.004);
  return (
    <svg viewBox={`0 0 ${w} ${h}`} preserveAspectRatio="none" data-testid="ai-overlay-faces">
      {a.faces.map((f) => (
        <g class="ai-face" data-face={f.faceIndex}>
          <rect
            class="ai-face-box"
            x={f.bbox[0] * w}
            y={f.bbox[1] * h}
            width={f.bbox[2] * w}
            height={f.bbox[3] * h}
          />
          {f.landmarks2d.map(([x, y]) => (
            <circle class="ai-landmark" cx={x * w} cy={y * h} r={dot} />
          ))}
          {[f.leftIris, f.rightIris].map(([x, y]) => (
            <circle class="ai-iris" cx={x * w} cy={y * h} r={dot * 1.8} />
          ))}
          <text
            class="ai-face-label"
            x={f.bbox[0] * w}
            y={Math.max(dot * 6, f.bbox[1] * h - dot * 2)}
            font-size={dot * 6}
          >
            {f.label}
          </text>
        </g>
      ))}
    </svg>
  );
}

function Poses({ a }: { a: AiAnalysis }) {
  const w = Math.max(1, a.width);
  const h = Math.max(1, a.height);
  const dot = Math.max(1.5, Math.min(w, h) * 0.005);
  return (
    <svg viewBox={`0 0 ${w} ${h}`} preserveAspectRatio="none" data-testid="ai-overlay-poses">
      {a.poses.map((p) => {
        const seen = (i: number) =>
          p.keypoints[i] !== undefined && p.keypoints[i][2] > KEYPOINT_MIN_SCORE;
        return (
          <g class="ai-pose" data-person={p.personIndex}>
            {LIMBS.filter(([i, j]) => seen(i) && seen(j)).map(([i, j]) => (
              <line
                class="ai-limb"
                x1={p.keypoints[i][0] * w}
                y1={p.keypoints[i][1] * h}
                x2={p.keypoints[j][0] * w}
                y2={p.keypoints[j][1] * h}
              />
            ))}
            {p.keypoints.map(([x, y, s]) =>
              s > KEYPOINT_MIN_SCORE ? (
                <circle class="ai-keypoint" cx={x * w} cy={y * h} r={dot} />
              ) : null,
            )}
          </g>
        );
      })}
    </svg>
  );
}

export function AiOverlay() {
  const store = useStore();
  const a = store.aiAnalysis.value;
  const kind = store.aiOverlay.value;
  if (!a || kind === "none") return null;
  const preview = previewOf(a, kind);
  return (
    <div
      class={`ai-overlay kind-${kind}`}
      data-testid="ai-overlay"
      data-kind={kind}
      aria-hidden="true"
    >
      {kind === "landmarks" && <Faces a={a} />}
      {kind === "skeleton" && <Poses a={a} />}
      {preview && <img src={preview} alt="" draggable={false} />}
    </div>
  );
}
