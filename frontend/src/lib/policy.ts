import type { AccessMode, AccessPolicy, FolderGrant } from "./use-bridge/snapshot";
import { folderGrantAllows } from "./instructions";

export { folderGrantAllows };

export const FILE_OPERATIONS = ["search", "read", "write"] as const;
export type FileOperation = (typeof FILE_OPERATIONS)[number];
export type PolicyMode = "folders" | "full";

const byKey = <T,>(map: Record<string, T> | undefined) => Object.entries(map ?? {}).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));

export function policyHasAccess(p: AccessPolicy | null | undefined): boolean {
  if (!p) return false;
  return FILE_OPERATIONS.some(
    (op) => p[op] === "all_local" || (p[op] === "folders" && Object.keys(p.roots).some((a) => folderGrantAllows(p, a, op))),
  );
}

export function policyFullyEnabled(p: AccessPolicy): boolean {
  const scope: AccessMode = p.mode === "full" ? "all_local" : "folders";
  if (!FILE_OPERATIONS.every((op) => p[op] === scope)) return false;
  return p.mode !== "folders" || Object.keys(p.roots).every((a) => FILE_OPERATIONS.every((op) => folderGrantAllows(p, a, op)));
}

export function policyFingerprint(p: AccessPolicy): string {
  const list: unknown[] = [
    p.mode,
    p.search,
    p.read,
    p.write,
    byKey(p.roots),
    byKey(p.network_roots),
    p.folder_grants ? byKey(p.folder_grants).map(([a, g]) => [a, g.search, g.read, g.write]) : null,
  ];
  if (p.disks) list.push([...p.disks].sort());
  return JSON.stringify(list);
}

// The policy to save for a mode and its folders, carrying the saved
// scopes and folder grants along where they still apply.
export function policyFromMode(
  saved: AccessPolicy | null | undefined,
  mode: PolicyMode,
  roots: Record<string, string>,
  disks: string[] | undefined,
  networkRoots: Record<string, string>,
): AccessPolicy {
  const scope: AccessMode = mode === "full" ? "all_local" : "folders";
  const sameMode = saved?.mode === mode;
  const withheld = (op: FileOperation) => !!saved && Object.keys(saved.roots).some((a) => !folderGrantAllows(saved, a, op));
  const withheldEverywhere = (op: FileOperation) =>
    !!saved && Object.keys(saved.roots).length > 0 && Object.keys(saved.roots).every((a) => !folderGrantAllows(saved, a, op));
  const opMode = (op: FileOperation): AccessMode => {
    if (!saved) return scope;
    if (sameMode || saved[op] === "off") return saved[op];
    if (mode === "full" && saved[op] === "folders" && withheld(op)) return "folders";
    return scope;
  };
  const ops = { search: opMode("search"), read: opMode("read"), write: opMode("write") };
  const anyFolders = FILE_OPERATIONS.some((op) => ops[op] === "folders");
  const anyAll = FILE_OPERATIONS.some((op) => ops[op] === "all_local");
  const policy: AccessPolicy = {
    mode,
    roots: mode === "folders" || anyFolders ? { ...roots } : sameMode && saved ? { ...saved.roots } : {},
    ...ops,
  };
  if (mode === "full" && anyAll && Object.keys(networkRoots).length > 0) policy.network_roots = { ...networkRoots };
  if (anyAll && disks) policy.disks = [...disks];
  if (saved?.folder_grants && (sameMode || anyFolders)) {
    const grants: Record<string, FolderGrant> = {};
    for (const [alias, folder] of Object.entries(policy.roots)) {
      const savedAlias =
        saved.roots[alias] === folder ? alias : Object.keys(saved.roots).find((a) => saved.roots[a] === folder);
      const flag = (op: FileOperation) =>
        savedAlias !== undefined && (sameMode || saved[op] === "folders")
          ? folderGrantAllows(saved, savedAlias, op)
          : !(saved[op] === "folders" && withheldEverywhere(op));
      grants[alias] = { search: flag("search"), read: flag("read"), write: flag("write") };
    }
    policy.folder_grants = grants;
  }
  return policy;
}

export function isDiskAlias(alias: string): boolean {
  return alias === "root" || alias === "test-disk" || /^drive-[a-zA-Z]$/.test(alias);
}

export function diskLabel(alias: string, t: (k: string) => string): string {
  if (/^drive-[a-zA-Z]$/.test(alias)) return `${alias.slice(6).toUpperCase()}:`;
  if (alias === "root") return t("系统根目录（/）");
  if (alias === "test-disk") return t("测试磁盘");
  return alias;
}

// An alias for a folder: its last component, or "folder", made unique with -2, -3, ...
export function uniqueRootAlias(path: string, taken: Iterable<string>, avoidDisks = false): string {
  const used = new Set(taken);
  const trimmed = path.replace(/[\\/]+$/, "");
  const parts = trimmed.split(/[\\/]/);
  let base = (parts[parts.length - 1] ?? "").trim();
  if (!base || /[\\/:\u0000-\u001f\u007f]/.test(base) || new TextEncoder().encode(base).length > 58) base = "folder";
  const free = (a: string) => !used.has(a) && !(avoidDisks && isDiskAlias(a));
  if (free(base)) return base;
  for (let n = 2; ; n++) if (free(`${base}-${n}`)) return `${base}-${n}`;
}

export const isUncPath = (p: string) => p.startsWith("\\\\");
