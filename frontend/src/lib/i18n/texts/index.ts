import { CORE } from "./core";
import { PAGES_A } from "./pages-a";
import { PAGES_B } from "./pages-b";
import { PAGES_C } from "./pages-c";
import { GUIDE } from "./guide";
import { ABOUT } from "./about";
import { APPROVAL } from "./approval";
import { tablesOf, type Rows } from "./rows";

export type { Rows };

// The page's rows; the approval console's own rows (console.ts) are not
// among them, the rows both show (approval.ts) are.
export const PAGE_ROWS: readonly Rows[] = [CORE, PAGES_A, PAGES_B, PAGES_C, GUIDE, ABOUT, APPROVAL];

export const TABLES = tablesOf(PAGE_ROWS);
