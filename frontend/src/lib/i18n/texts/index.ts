import { CORE } from "./core";
import { CONNECTION } from "./connection";
import { FILE_ACCESS } from "./file-access";
import { LOGS } from "./logs";
import { SETTINGS } from "./settings";
import { GUIDE } from "./guide";
import { ABOUT } from "./about";
import { APPROVAL } from "./approval";
import { tablesOf, type Rows } from "./rows";

export type { Rows };

// The page's rows; the approval console's own rows (console.ts) are not
// among them, the rows both show (approval.ts) are.
export const PAGE_ROWS: readonly Rows[] = [CORE, CONNECTION, FILE_ACCESS, LOGS, SETTINGS, GUIDE, ABOUT, APPROVAL];

export const TABLES = tablesOf(PAGE_ROWS);
