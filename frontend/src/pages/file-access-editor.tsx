import { useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { DropdownMenu } from "radix-ui";
import { ChevronDown, FolderPlus, Trash2 } from "lucide-react";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Card, CardHeader, CardTitle } from "../components/ui/card";
import { Checkbox } from "../components/ui/checkbox";
import { Input } from "../components/ui/input";
import { RadioGroup, RadioItem } from "../components/ui/select";
import { Notice } from "../components/notice";
import { useTexts } from "../lib/i18n";
import { setupRootTargetId } from "../lib/instructions";
import {
  diskLabel,
  isDiskAlias,
  isUncPath,
  policyFingerprint,
  policyFromMode,
  policyFullyEnabled,
  policyHasAccess,
  uniqueRootAlias,
  type PolicyMode,
  FILE_OPERATIONS,
} from "../lib/policy";
import { folderGrantAllows } from "../lib/instructions";
import type { AccessPolicy, Bridge } from "../lib/use-bridge";
import type { Confirm } from "../shell/confirm";

export interface EditorProps {
  bridge: Bridge;
  confirm: Confirm;
  guided: boolean;
  onSaved?: () => void;
}

const lower = (s: string) => s.toLowerCase();

// Keyed by the saved policy, so that a new saved policy drops the edits.
export function FileAccessEditor(props: EditorProps) {
  const s = props.bridge.snapshot;
  const saved = s?.file_access ?? null;
  const key = saved ? policyFingerprint(saved) : JSON.stringify(Object.entries(s?.config?.roots ?? {}).sort());
  return <Editor key={key} {...props} saved={saved} />;
}

function Editor({ bridge, confirm, guided, onSaved, saved }: EditorProps & { saved: AccessPolicy | null }) {
  const { t, diagnostic } = useTexts();
  const s = bridge.snapshot!;
  const [mode, setMode] = useState<PolicyMode>(saved?.mode ?? "folders");
  const [roots, setRoots] = useState<Record<string, string>>(saved?.roots ?? { ...(s.config?.roots ?? {}) });
  const [networkRoots, setNetworkRoots] = useState<Record<string, string>>(saved?.network_roots ?? {});
  const [disks, setDisks] = useState<string[] | undefined>(saved?.disks);
  const [enableAll, setEnableAll] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const [networkInput, setNetworkInput] = useState<{ list: "folders" | "drives"; text: string } | undefined>(undefined);
  const busy = Boolean(bridge.busy);
  const live = !guided && policyHasAccess(saved);
  const modeChanged = saved !== null && saved.mode !== mode;
  const needsEnableAll = !live && modeChanged && mode === "full" && !enableAll;
  const candidate = policyFromMode(enableAll ? null : saved, mode, roots, disks, networkRoots);
  const folderSection = mode === "folders" || (!needsEnableAll && FILE_OPERATIONS.some((op) => candidate[op] === "folders"));
  const driveSection = needsEnableAll || FILE_OPERATIONS.some((op) => candidate[op] === "all_local");
  const noFolders = folderSection && Object.keys(roots).length === 0;
  const noDrives = driveSection && disks !== undefined && disks.length === 0;
  const enableAllOffered = saved !== null && (live ? !policyFullyEnabled(saved) : modeChanged || !policyFullyEnabled(saved));
  const changed = !saved || policyFingerprint(candidate) !== policyFingerprint(saved);
  const canSave = !busy && !noFolders && !noDrives && !needsEnableAll && changed;
  const windows = s.platform === "windows" && s.profile !== "development";
  const execOn = Boolean(s.exec_enabled);
  const stopped = (text: string) => (execOn ? t(`${text}；未授权的命令已停止`) : t(text));

  // Saves one change at once (live way). Answers whether it was saved.
  const saveChange = async (
    next: { mode?: PolicyMode; roots?: Record<string, string>; network?: Record<string, string>; disks?: string[] | undefined; all?: boolean },
    success: string,
    force = false,
  ): Promise<boolean> => {
    const policy = policyFromMode(next.all ? null : saved, next.mode ?? mode, next.roots ?? roots, "disks" in next ? next.disks : disks, next.network ?? networkRoots);
    if (!force && saved && policyFingerprint(policy) === policyFingerprint(saved)) return true;
    setError(undefined);
    const result = await bridge.run(
      "正在保存文件权限",
      "save_file_access",
      { policy, edit: { expected_mode: saved?.mode ?? null, enable_all_operations: Boolean(next.all) } },
      success,
      false,
    );
    if (!result.ok) setError(result.error);
    return result.ok;
  };

  const existingFolders = () => [...Object.values(roots), ...Object.values(saved?.roots ?? {})];
  const isListed = (path: string, map: Record<string, string>) => Object.values(map).some((p) => lower(p) === lower(path));

  const addFolder = async (path: string, network = false) => {
    if (isListed(path, roots)) {
      if (live) toast.info(t("这个文件夹已在授权列表中"));
      return;
    }
    const alias = uniqueRootAlias(path, Object.keys(roots));
    const next = { ...roots, [alias]: path };
    setRoots(next);
    if (!live) return;
    const all = modeChanged && saved !== null && policyFullyEnabled(saved);
    const text = network
      ? t("网络路径已添加并保存")
      : modeChanged
        ? stopped("已切换为所选文件夹并保存")
        : t("文件夹已添加并保存");
    if (!(await saveChange({ roots: next, network: modeChanged ? {} : networkRoots, all }, text))) setRoots(roots);
  };

  const pickFolder = async () => {
    setError(undefined);
    try {
      const path = await bridge.call("pick_directory", { existing: existingFolders() });
      if (path) await addFolder(path);
    } catch (e) {
      setError(String(e));
    }
  };

  const removeFolder = async (alias: string) => {
    const next = { ...roots };
    delete next[alias];
    if (!live) return setRoots(next);
    if (Object.keys(next).length === 0) {
      setError(t("最后一个文件夹仍在共享。请先添加替代文件夹再移除它。"));
      return;
    }
    setRoots(next);
    if (!(await saveChange({ roots: next }, stopped("文件夹已移除并保存")))) setRoots(roots);
  };

  const addNetwork = async () => {
    if (!networkInput) return;
    const path = networkInput.text.trim();
    setError(undefined);
    let normalized: string;
    try {
      normalized = await bridge.call("resolve_network_folder", {
        path,
        existing: [...existingFolders(), ...Object.values(networkRoots), ...Object.values(saved?.network_roots ?? {})],
      });
    } catch (e) {
      setError(String(e));
      return;
    }
    if (networkInput.list === "folders") {
      setNetworkInput(undefined);
      await addFolder(normalized, true);
      return;
    }
    if (isListed(normalized, networkRoots) || isListed(normalized, roots)) {
      toast.info(t("这个文件夹已在授权列表中"));
      setNetworkInput(undefined);
      return;
    }
    const alias = uniqueRootAlias(normalized, [...Object.keys(roots), ...Object.keys(networkRoots)], true);
    const next = { ...networkRoots, [alias]: normalized };
    setNetworkRoots(next);
    setNetworkInput(undefined);
    if (live && !(await saveChange({ network: next }, t("网络路径已添加并保存")))) setNetworkRoots(networkRoots);
  };

  const removeNetwork = async (alias: string) => {
    const next = { ...networkRoots };
    delete next[alias];
    setNetworkRoots(next);
    if (live && !(await saveChange({ network: next }, t("网络路径已移除并保存")))) setNetworkRoots(networkRoots);
  };

  // UNC folders go along to the network list when switching to drives.
  const carriedToFull = () => {
    const next = { ...networkRoots };
    for (const [alias, path] of Object.entries(roots)) {
      if (!isUncPath(path) || isListed(path, next)) continue;
      const a = !isDiskAlias(alias) && !(alias in next) ? alias : uniqueRootAlias(path, [...Object.keys(next), ...Object.keys(roots)], true);
      next[a] = path;
    }
    return next;
  };
  const carriedToFolders = () => {
    if (Object.keys(roots).length > 0) return roots;
    const next: Record<string, string> = {};
    for (const [alias, path] of Object.entries(networkRoots))
      if (!isListed(path, next)) next[alias in next ? uniqueRootAlias(path, Object.keys(next)) : alias] = path;
    return next;
  };

  const chooseMode = async (next: PolicyMode) => {
    if (next === mode) return;
    if (!live) {
      setMode(next);
      setEnableAll(false);
      if (next === "full") setNetworkRoots(carriedToFull());
      else setRoots(carriedToFolders());
      return;
    }
    if (saved && next === saved.mode) {
      setMode(saved.mode);
      setRoots(saved.roots);
      setNetworkRoots(saved.network_roots ?? {});
      setDisks(saved.disks);
      return;
    }
    if (next === "full") {
      confirm({
        title: t("切换为全盘访问？"),
        description: t("Velk 将能在所选本地磁盘上搜索、读取和写入当前系统账户可访问的文件。此更改立即生效。"),
        action: t("确认切换"),
        variant: "danger",
        execute: async () => {
          const network = carriedToFull();
          const policy = policyFromMode(null, "full", roots, disks, network);
          const result = await bridge.run(
            "正在保存文件权限",
            "save_file_access",
            { policy, edit: { expected_mode: saved?.mode ?? null, enable_all_operations: true } },
            t("已切换为全盘访问并保存"),
          );
          return result.ok;
        },
      });
      return;
    }
    const folders = carriedToFolders();
    setMode("folders");
    setRoots(folders);
    if (Object.keys(folders).length === 0) return;
    const all = saved !== null && policyFullyEnabled(saved);
    if (!(await saveChange({ mode: "folders", roots: folders, network: {}, all }, stopped("已切换为所选文件夹并保存")))) {
      setMode(mode);
      setRoots(roots);
    }
  };

  const closeDisks = async (selection: string[] | undefined) => {
    if (!live) return;
    const same = JSON.stringify(selection ? [...selection].sort() : null) === JSON.stringify(saved?.disks ? [...saved.disks].sort() : null);
    if (same) return;
    if (selection && selection.length === 0) {
      setDisks(saved?.disks);
      setError(t("磁盘访问未改变。关闭列表前请至少选择一个磁盘。"));
      return;
    }
    if (!(await saveChange({ disks: selection }, stopped("磁盘范围已更新并保存")))) setDisks(saved?.disks);
  };

  const submit = async () => {
    if (!canSave) return;
    setError(undefined);
    const result = await bridge.run(
      "正在保存文件权限",
      "save_file_access",
      { policy: candidate, edit: { expected_mode: saved?.mode ?? null, enable_all_operations: enableAll } },
      t("文件权限已保存"),
      false,
    );
    if (!result.ok) setError(result.error);
    else if (guided) onSaved?.();
  };

  const restore = () => {
    setMode(saved?.mode ?? "folders");
    setRoots(saved?.roots ?? {});
    setNetworkRoots(saved?.network_roots ?? {});
    setDisks(saved?.disks);
    setError(undefined);
  };

  const stillActive = useMemo(() => savedCoverage(saved, t), [saved, t]);
  const explanation =
    live && modeChanged && noFolders
      ? t("至少添加一个文件夹才能完成切换。更改会自动保存。")
      : needsEnableAll
        ? t("要切换为磁盘访问，请确认为所选范围启用全部操作。")
        : !live && modeChanged && !enableAll
          ? t("每个文件夹只保留当前授权涵盖的搜索、读取和写入权限。")
          : enableAllOffered && !enableAll
            ? t("更改范围会保留当前的搜索、读取和写入权限。")
            : mode === "full"
              ? t("Velk 可以在所选磁盘上搜索、读取和写入当前系统账户可访问的文件。")
              : t("Velk 可以在所选文件夹及其子文件夹中搜索、读取和写入。");

  const networkField = (list: "folders" | "drives") =>
    windows ? (
      networkInput?.list === list ? (
        <div className="flex flex-wrap gap-2">
          <Input
            aria-label={t("网络共享路径")}
            placeholder="\\server\share\folder"
            value={networkInput.text}
            autoFocus
            onChange={(e) => setNetworkInput({ list, text: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void addNetwork();
              }
            }}
            className="max-w-sm"
          />
          <Button size="sm" disabled={busy || !networkInput.text.trim()} onClick={() => void addNetwork()}>
            {t("添加")}
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setNetworkInput(undefined)}>
            {t("取消")}
          </Button>
        </div>
      ) : (
        <Button size="sm" variant="outline" disabled={busy} onClick={() => setNetworkInput({ list, text: "" })}>
          {t("添加网络路径")}
        </Button>
      )
    ) : null;

  return (
    <Card>
      <form
        id="setup-file-access"
        tabIndex={-1}
        className="flex flex-col gap-4 outline-none"
        data-testid="file-access-editor"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <CardHeader>
          <CardTitle>{t("文件管理")}</CardTitle>
          {!live ? (
            <Button type="submit" disabled={!canSave} data-testid="save-permissions">
              {guided ? t("确认并继续") : t("保存权限")}
            </Button>
          ) : null}
        </CardHeader>
        {(s.file_access_warnings ?? []).map((w, i) => (
          <Notice key={i} title={diagnostic(w)} tone="warning">
            {live ? (
              <Button
                size="xs"
                variant="outline"
                className="w-fit"
                disabled={busy}
                onClick={() =>
                  void saveChange(
                    { mode: saved!.mode, roots: saved!.roots, network: saved!.network_roots ?? {}, disks: saved!.disks },
                    t("无效条目已清理并保存"),
                    true,
                  )
                }
              >
                {t("清理无效条目并保存")}
              </Button>
            ) : null}
          </Notice>
        ))}
        {!live && saved && changed && execOn ? <p className="text-sm text-muted-foreground">{t("保存后，失去权限的命令会停止，其他项目继续运行。")}</p> : null}
        {stillActive && (changed || error) ? (
          <Notice title={t("已保存的权限仍然有效")} tone="default">
            <p>{t("当前权限仍覆盖 {0}。只有保存成功后，更改才会生效。", stillActive)}</p>
          </Notice>
        ) : null}
        {/* A fieldset is never narrower than its content by default, so a long folder path would widen it past a phone-size page. */}
        <fieldset disabled={busy} className="flex min-w-0 flex-col gap-4">
          <legend className="mb-2 text-sm font-medium">{t("选择 Velk 可以如何管理你的文件")}</legend>
          <RadioGroup value={mode} onValueChange={(v) => void chooseMode(v as PolicyMode)} aria-label={t("选择 Velk 可以如何管理你的文件")}>
            <RadioItem value="folders" data-testid="mode-folders">
              {t("管理所选文件夹（推荐）")}
            </RadioItem>
            <RadioItem value="full" data-testid="mode-full">
              {!live && enableAllOffered && !enableAll ? t("管理本地磁盘") : t("管理本地磁盘（完全访问）")}
            </RadioItem>
          </RadioGroup>
          <p className="text-sm text-muted-foreground">{explanation}</p>
          {driveSection ? (
            <div className="flex flex-col gap-2">
              <DiskPicker bridge={bridge} value={disks} onChange={setDisks} onClose={(sel) => void closeDisks(sel)} />
              {networkField("drives")}
              {Object.entries(networkRoots).map(([alias, path]) => (
                <FolderRow key={alias} alias={alias} path={path} network onRemove={() => void removeNetwork(alias)} />
              ))}
              {Object.keys(networkRoots).length > 0 ? <NetworkNote /> : null}
            </div>
          ) : null}
          {folderSection ? (
            <div className="flex flex-col gap-2">
              <div className="flex flex-wrap gap-2">
                {/* Also in the guided form: a fresh install has no folder to start from. */}
                <Button id="add-directory" size="sm" variant="outline" disabled={busy} onClick={() => void pickFolder()} data-testid="add-directory">
                  <FolderPlus aria-hidden />
                  {t("选择文件夹")}
                </Button>
                {networkField("folders")}
              </div>
              <ul className="flex flex-col gap-1.5" data-testid="folder-list">
                {Object.entries(roots).map(([alias, path]) => (
                  <FolderRow key={alias} alias={alias} path={path} network={isUncPath(path)} onRemove={() => void removeFolder(alias)} />
                ))}
              </ul>
              {Object.values(roots).some(isUncPath) ? <NetworkNote /> : null}
            </div>
          ) : null}
          {enableAllOffered ? (
            live ? (
              <Button
                size="sm"
                variant="outline"
                className="w-fit"
                onClick={() => void saveChange({ all: true }, t("已为当前范围启用搜索、读取和写入"))}
              >
                {t("为当前范围启用搜索、读取和写入")}
              </Button>
            ) : (
              <label className="flex items-center gap-2 text-sm">
                <Checkbox checked={enableAll} onCheckedChange={(on) => setEnableAll(on === true)} />
                {t("为所选范围启用搜索、读取和写入")}
              </label>
            )
          ) : null}
          {noFolders && !(live && modeChanged) ? (
            <p className="text-sm text-[var(--warning-foreground)]">
              {live ? t("请至少保留一个文件夹。添加新文件夹会自动保存。") : t("请至少选择一个文件夹。")}
              {live ? (
                <Button variant="link" size="xs" onClick={restore}>
                  {t("恢复已保存的设置")}
                </Button>
              ) : null}
            </p>
          ) : null}
          {noDrives ? (
            <p className="text-sm text-[var(--warning-foreground)]">
              {live ? t("请至少选择一个磁盘。关闭列表时更改会自动保存。") : t("请至少选择一个磁盘。")}
              {live ? (
                <Button variant="link" size="xs" onClick={restore}>
                  {t("恢复已保存的设置")}
                </Button>
              ) : null}
            </p>
          ) : null}
        </fieldset>
        {error ? (
          <p className="text-sm text-[var(--status-error)]" role="alert" data-testid="file-access-error">
            {diagnostic(error)}
          </p>
        ) : null}
      </form>
    </Card>
  );
}

function NetworkNote() {
  const { t } = useTexts();
  return (
    <p className="text-xs text-muted-foreground">
      {t("网络文件夹只支持文件读写和按需搜索（不能执行命令）。共享离线时，本地磁盘不受影响。")}
    </p>
  );
}

function FolderRow({ alias, path, network, onRemove }: { alias: string; path: string; network: boolean; onRemove: () => void }) {
  const { t } = useTexts();
  return (
    <li id={setupRootTargetId(alias)} tabIndex={-1} className="flex items-center gap-2 rounded-md border border-border px-3 py-2 text-sm outline-none">
      <span className="font-medium">{alias}</span>
      {network ? <Badge variant="outline">{t("网络")}</Badge> : null}
      <span className="min-w-0 flex-1 truncate font-mono text-xs text-muted-foreground" title={path}>
        {path}
      </span>
      <Button size="icon-sm" variant="ghost" aria-label={t("移除文件夹 {0}", alias)} onClick={onRemove}>
        <Trash2 aria-hidden />
      </Button>
    </li>
  );
}

function savedCoverage(saved: AccessPolicy | null, t: (k: string, ...a: unknown[]) => string): string | undefined {
  if (!saved || !policyHasAccess(saved)) return undefined;
  const items: string[] = [];
  if (FILE_OPERATIONS.some((op) => saved[op] === "all_local"))
    items.push(...(saved.disks ? saved.disks.map((d) => diskLabel(d, t)) : [t("所有磁盘")]));
  for (const [alias, path] of Object.entries(saved.roots))
    if (FILE_OPERATIONS.some((op) => saved[op] === "folders" && folderGrantAllows(saved, alias, op))) items.push(path);
  items.push(...Object.values(saved.network_roots ?? {}));
  if (items.length > 3) return t("{0}（共 {1} 项）", items.slice(0, 2).join(", "), items.length);
  return items.join(", ");
}

// The drive selection; undefined means every drive.
function DiskPicker({
  bridge,
  value,
  onChange,
  onClose,
}: {
  bridge: Bridge;
  value: string[] | undefined;
  onChange: (v: string[] | undefined) => void;
  onClose: (v: string[] | undefined) => void;
}) {
  const { t } = useTexts();
  const [present, setPresent] = useState<string[] | undefined>(undefined);
  const [failed, setFailed] = useState(false);
  const opening = useRef(0);
  const latest = useRef(value);
  useEffect(() => {
    latest.current = value;
  }, [value]);
  const load = async () => {
    const ticket = ++opening.current;
    setPresent(undefined);
    setFailed(false);
    try {
      const list = await bridge.call("list_local_disks", {});
      const aliases = list.map((d) => (typeof d === "string" ? d : d.path));
      if (ticket === opening.current) setPresent(aliases);
    } catch {
      if (ticket === opening.current) {
        setPresent([]);
        setFailed(true);
      }
    }
  };
  const loading = present === undefined;
  const all = [...new Set([...(present ?? []), ...(value ?? [])])].sort();
  const toggle = (alias: string, on: boolean) => {
    const from = value ?? present ?? [];
    const next = on ? [...new Set([...from, alias])].sort() : from.filter((d) => d !== alias);
    onChange(next);
    latest.current = next;
  };
  const label = value === undefined ? t("所有磁盘") : value.length === 0 ? t("选择磁盘") : value.map((d) => diskLabel(d, t)).join(", ");
  return (
    <DropdownMenu.Root
      onOpenChange={(open) => {
        if (open) void load();
        else onClose(latest.current);
      }}
    >
      <DropdownMenu.Trigger asChild>
        <Button variant="outline" size="sm" className="w-fit" data-testid="disk-picker">
          {label}
          <ChevronDown aria-hidden />
        </Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="z-50 min-w-56 rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md">
          <DropdownMenu.CheckboxItem
            className="flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
            checked={value === undefined}
            disabled={loading}
            onSelect={(e) => e.preventDefault()}
            onCheckedChange={(on) => {
              const next = on ? undefined : [];
              onChange(next);
              latest.current = next;
            }}
          >
            <Checkbox checked={value === undefined} tabIndex={-1} aria-hidden />
            {t("所有磁盘")}
          </DropdownMenu.CheckboxItem>
          {loading ? <p className="px-2 py-1.5 text-muted-foreground">{t("正在读取本地磁盘…")}</p> : null}
          {failed ? <p className="px-2 py-1.5 text-muted-foreground">{t("无法读取磁盘。请重新打开列表重试。")}</p> : null}
          {!loading && !failed && all.length === 0 ? <p className="px-2 py-1.5 text-muted-foreground">{t("没有可用的磁盘。")}</p> : null}
          {all.map((alias) => {
            const checked = value === undefined ? (present ?? []).includes(alias) : value.includes(alias);
            const missing = !loading && value?.includes(alias) && !(present ?? []).includes(alias);
            return (
              <DropdownMenu.CheckboxItem
                key={alias}
                className="flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
                checked={checked}
                disabled={loading}
                onSelect={(e) => e.preventDefault()}
                onCheckedChange={(on) => toggle(alias, on === true)}
              >
                <Checkbox checked={checked} tabIndex={-1} aria-hidden />
                {diskLabel(alias, t)}
                {missing ? t("（当前不可用）") : ""}
              </DropdownMenu.CheckboxItem>
            );
          })}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
