// The page's and the approval console's lint rules: the recommended sets
// of ESLint and typescript-eslint, and React's rules of hooks (the React
// Compiler's rules of the plugin's recommended set are left out: the page
// is not compiled by it). scripts/check-style fails on an error on a line
// a change touches; run from the repository's root with --config.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

export default tseslint.config(
  { ignores: ["frontend/dist/**", "frontend/node_modules/**", "**/*.gen.ts", "build*/**"] },
  {
    files: ["frontend/**/*.{ts,tsx,js,mjs}", "console/src/**/*.js"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    rules: { "react-hooks/rules-of-hooks": "error", "react-hooks/exhaustive-deps": "warn" },
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: "module",
      globals: { window: "readonly", document: "readonly", navigator: "readonly", console: "readonly", process: "readonly" },
    },
  },
);
