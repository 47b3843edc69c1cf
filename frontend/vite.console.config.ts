import { defineConfig } from "vite";
import { fileURLToPath } from "node:url";

// The approval console (console/ at the repository root) as the program
// serves it: one self-running script app.js (its modules and the texts it
// shares with the page bundled in), beside the page and style sheet that
// are copied as they are. Fixed names, since the program's routes name
// them; no inlining and no source maps.
const consoleDir = fileURLToPath(new URL("../console", import.meta.url));

export default defineConfig({
  root: consoleDir,
  publicDir: `${consoleDir}/static`,
  logLevel: "warn",
  build: {
    target: "es2020",
    outDir: fileURLToPath(new URL("../build/console", import.meta.url)),
    emptyOutDir: true,
    sourcemap: false,
    minify: false,
    assetsInlineLimit: 0,
    lib: {
      entry: `${consoleDir}/src/main.js`,
      formats: ["iife"],
      name: "QuorvaneConsole",
      fileName: () => "app.js",
    },
  },
});
