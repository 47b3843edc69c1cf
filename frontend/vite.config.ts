import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The page is embedded into the program and served under its own origin,
// so every asset stays a separate, content-tagged file (nothing inlined as
// data: URLs, no source maps). The shared modules get stable chunk names so
// that the entry's preloads stay predictable.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    sourcemap: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
        manualChunks(id: string) {
          if (id.includes("/src/lib/use-bridge")) return "use-bridge";
          if (
            id.includes("/src/lib/utils") ||
            id.includes("/src/lib/i18n") ||
            id.includes("/node_modules/clsx/") ||
            id.includes("/node_modules/tailwind-merge/") ||
            id.includes("/node_modules/class-variance-authority/") ||
            id.includes("/node_modules/@radix-ui/react-primitive/") ||
            id.includes("/node_modules/@radix-ui/react-slot/") ||
            id.includes("/node_modules/@radix-ui/react-compose-refs/")
          )
            return "utils";
          return undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    setupFiles: ["tests/support/setup.ts"],
    // The page tests wait on rendered output, not on time; the 5 s default
    // only measures how loaded the machine is (builds run beside them).
    testTimeout: 30_000,
  },
});
