import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { LogWindow } from "../src/lib/log-model";
import { FilterSelect, WINDOWS } from "../src/pages/log-filters";

afterEach(cleanup);

describe("log filter select", () => {
  // The time window compares minutes: a choice must come back as the
  // table's number, not the option's text.
  it("gives back the table's own values", () => {
    const chosen: LogWindow[] = [];
    render(<FilterSelect id="w" table={WINDOWS} value="all" onChange={(v) => chosen.push(v)} />);
    const select = screen.getByRole("combobox");
    for (const text of ["15", "today", "10080", "all"]) fireEvent.change(select, { target: { value: text } });
    expect(chosen).toEqual([15, "today", 10080, "all"]);
  });
});
