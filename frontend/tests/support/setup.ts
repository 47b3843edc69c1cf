// jsdom has no ResizeObserver; the Radix parts measure themselves with it.
class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= NoResizeObserver as unknown as typeof ResizeObserver;

// Pages load as separate modules; on a busy machine the first import of one
// can take seconds, so queries that wait for them wait longer.
import { configure } from "@testing-library/react";
configure({ asyncUtilTimeout: 10_000 });
