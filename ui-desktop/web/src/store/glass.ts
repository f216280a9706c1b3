// The smoked-glass theme of the panels: opacity 0.7..1, blur fading to none near opaque.
export function glassTheme(opacity: number): { alpha: string; blur: string } {
  const alpha = Math.min(1, Math.max(0.7, opacity));
  const blur = alpha >= 0.98 ? 0 : Math.round((1 - alpha) * 75 + 8);
  return { alpha: alpha.toFixed(2), blur: `${blur}px` };
}

export function applyGlassTheme(opacity: number): void {
  if (typeof document === "undefined") return;
  const { alpha, blur } = glassTheme(opacity);
  document.documentElement.style.setProperty("--glass-alpha", alpha);
  document.documentElement.style.setProperty("--glass-blur", blur);
}
