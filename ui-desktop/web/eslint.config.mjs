// The lint rules of the web interface's TypeScript and of the browser walks: ESLint's and
// typescript-eslint's recommended sets, no style rules (Prettier owns the layout). Run through
// tools/lint.sh.
//
// The linter is a package of its own (tools/lint) because typescript-eslint parses with the
// TypeScript compiler's JavaScript interface, which the interface's own TypeScript 7 (the native
// compiler) no longer ships; that package keeps a TypeScript 6 for the parser alone. Its modules
// are loaded from there.
import { createRequire } from "node:module";

const lintRequire = createRequire(new URL("./tools/lint/package.json", import.meta.url));
const js = lintRequire("@eslint/js");
const globals = lintRequire("globals");
const tseslint = lintRequire("typescript-eslint");

export default tseslint.config(
  {
    ignores: [
      "node_modules/**",
      "dist/**",
      "test-artifacts/**",
      "tools/lint/node_modules/**",
      "src/generated/**",
    ],
  },
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.ts"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { globals: { ...globals.browser } },
    rules: {
      // An argument a signature needs but the body does not use is named with a leading "_".
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    // The tests read deep into loosely typed records.
    files: ["tests/**/*.ts"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
  {
    files: ["e2e/**/*.mjs", "eslint.config.mjs"],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
