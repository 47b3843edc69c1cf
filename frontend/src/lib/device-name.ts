import { useCallback, useMemo, useState } from "react";
import type { Language } from "./i18n";
import { useTexts } from "./i18n";
import type { Bridge } from "./use-bridge";
import type { DeviceNameUpdate } from "./use-bridge/snapshot";
import { publicBaseAddress } from "./instructions";
import { writeClipboard } from "./clipboard";

// 1 to 32 code points of letters (any script), digits 0-9, blanks,
// underscores and hyphens, with no blank at either end.
export function isValidDeviceName(name: string): boolean {
  const count = [...name].length;
  if (count < 1 || count > 32) return false;
  if (name !== name.replace(/^ +| +$/g, "")) return false;
  return /^[\p{L}0-9 _-]+$/u.test(name);
}

const CONNECTOR_NAMES: Record<Language, string> = {
  en: "Velk Local Files - ",
  ja: "Velk ローカルファイル - ",
  ko: "Velk 로컬 파일 - ",
  "zh-CN": "Velk 本机文件 - ",
};

// Asks the assistant to rename its connector and confirm the rename.
export function renameInstructionsText(language: Language, base: string, name: string, id: string): string {
  const confirm = `${base}/agent/v1/device-name/confirm`;
  const body = JSON.stringify({ update_id: id });
  const connector = CONNECTOR_NAMES[language] + name;
  switch (language) {
    case "en":
      return `Find my existing Custom Connector for ${base}. Rename it to “${connector}” and use “${name}” as the device name in its instructions. Keep its existing endpoint, tools, and credentials. If you cannot identify or update that connector, stop and tell me.\nAfter the change succeeds, use this connector's existing dedicated credential to send POST ${confirm} with Content-Type: application/json and body ${body}. If the confirmation fails, report the HTTP status and error.`;
    case "ja":
      return `${base} 用の既存のカスタムコネクタを探してください。名前を「${connector}」に変更し、その指示の中のデバイス名を「${name}」にしてください。既存のエンドポイント、ツール、認証情報はそのままにしてください。そのコネクタを特定または更新できない場合は、中止して私に知らせてください。\n変更が成功したら、このコネクタの既存の専用認証情報を使い、Content-Type: application/json と本文 ${body} で POST ${confirm} を送ってください。確認に失敗したら、HTTP ステータスとエラーを報告してください。`;
    case "ko":
      return `${base}용 기존 사용자 지정 커넥터를 찾으세요. 이름을 “${connector}”(으)로 바꾸고 지침의 기기 이름을 “${name}”(으)로 사용하세요. 기존 엔드포인트, 도구, 자격 증명은 그대로 유지하세요. 그 커넥터를 찾거나 업데이트할 수 없으면 멈추고 알려 주세요.\n변경이 성공하면 이 커넥터의 기존 전용 자격 증명으로 Content-Type: application/json과 본문 ${body}를 사용해 POST ${confirm}을 보내세요. 확인에 실패하면 HTTP 상태와 오류를 알려 주세요.`;
    default:
      return `找到我为 ${base} 创建的现有自定义连接器。把它重命名为“${connector}”，并在它的说明中使用“${name}”作为设备名称。保留它现有的端点、工具和凭据。如果无法确定或更新那个连接器，请停下来告诉我。\n修改成功后，用这个连接器现有的专用凭据发送 POST ${confirm}，Content-Type: application/json，请求体为 ${body}。如果确认失败，请报告 HTTP 状态码和错误。`;
  }
}

export interface DeviceNameState {
  saved: string;
  value: string;
  dirty: boolean;
  disabled: boolean;
  canSave: boolean;
  canCopy: boolean;
  invalid: boolean;
  error: string | undefined;
  pending: DeviceNameUpdate | undefined;
  copyRename: (() => Promise<boolean>) | undefined;
  manualCopy: string | undefined;
  update(value: string | undefined): void;
  save(): Promise<void>;
  confirmUpdate(): Promise<void>;
}

export type DeviceNameSaved = (name: string, copy: (() => Promise<boolean>) | undefined, pending: boolean) => void;

export function useDeviceNameState(bridge: Bridge, updateVelk: boolean, onSaved: DeviceNameSaved): DeviceNameState {
  const { language, t, diagnostic } = useTexts();
  const [edit, setEdit] = useState<string | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [kept, setKept] = useState<{ id: string; text: string } | undefined>(undefined);
  const s = bridge.snapshot;
  const stored = s?.desktop?.device_name ?? "";
  const saved = isValidDeviceName(stored) ? stored : "";
  const value = edit ?? (saved || s?.suggested_device_name || "");
  const dirty = edit !== undefined && (!saved || value !== saved);
  const idle = !bridge.busy;
  const valid = isValidDeviceName(value);
  const update = s?.desktop?.device_name_update;
  const pending = update?.pending ? update : undefined;
  const base = publicBaseAddress(s);

  const copyFor = useCallback(
    (name: string, id: string) => async () => {
      if (!base) return false;
      const text = renameInstructionsText(language, base, name, id);
      if (await writeClipboard(text)) {
        setKept(undefined);
        return true;
      }
      setKept({ id, text });
      return false;
    },
    [base, language],
  );

  const copyRename = pending && base && saved ? copyFor(saved, pending.id) : undefined;
  const currentText = pending && base && saved ? renameInstructionsText(language, base, saved, pending.id) : undefined;
  const manualCopy = kept && pending && kept.id === pending.id && kept.text === currentText ? kept.text : undefined;

  const save = useCallback(async () => {
    if (!(valid && value !== saved && idle)) return;
    setEdit(value);
    const result = await bridge.run("正在保存设备名称", "save_device_name", { name: value, updateVelk }, undefined, false);
    if (!result.ok) {
      setError(result.error);
      return;
    }
    setKept(undefined);
    setEdit(undefined);
    const answer = result.data;
    onSaved(value, answer?.pending ? copyFor(value, answer.id) : undefined, Boolean(answer?.pending));
  }, [valid, value, saved, idle, bridge, updateVelk, onSaved, copyFor]);

  const confirmUpdate = useCallback(async () => {
    if (!pending || !idle) return;
    await bridge.run("正在确认 Velk 重命名", "confirm_device_name", { id: pending.id }, t("Velk 重命名已确认"));
  }, [pending, idle, bridge, t]);

  return useMemo(
    () => ({
      saved,
      value,
      dirty,
      disabled: !idle,
      canSave: valid && value !== saved && idle,
      canCopy: Boolean(saved) && edit === undefined,
      invalid: dirty && !valid,
      error: error === undefined ? undefined : diagnostic(error),
      pending,
      copyRename,
      manualCopy,
      update: (next: string | undefined) => {
        setEdit(next);
        setError(undefined);
      },
      save,
      confirmUpdate,
    }),
    [saved, value, dirty, idle, valid, edit, error, diagnostic, pending, copyRename, manualCopy, save, confirmUpdate],
  );
}
