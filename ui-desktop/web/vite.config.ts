import { defineConfig } from "vite";
import preact from "@preact/preset-vite";

// The interface bundle the studio embeds: one page, the application script and style sheet, and
// three library chunks (component runtime with its store, the icon set, the shell bridge), all
// with content-hashed names. ZAVREN_WEB_OUT moves the output into the build folder.
export default defineConfig({
  base: "./",
  plugins: [preact({ prerender: { enabled: false } })],
  build: {
    outDir: process.env.ZAVREN_WEB_OUT ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            { name: "icons", test: /[\\/]node_modules[\\/]lucide-preact[\\/]/, priority: 30 },
            { name: "bridge", test: /[\\/]src[\\/]bridge[\\/]/, priority: 20 },
            { name: "runtime", test: /[\\/]node_modules[\\/](preact|@preact)[\\/]/, priority: 10 },
          ],
        },
      },
    },
  },
  test: {
    environment: "node",
    include: ["tests/**/*.test.ts"],
    // The suite runs beside the C++ tests and the browser walks; on a loaded machine a case
    // that takes a few milliseconds alone can wait seconds for a core.
    testTimeout: 30000,
  },
});
