import { useEffect, useRef, useState } from "react";
import { normalizeProviderForm, providerFingerprint, FUNNEL_PORTS, type ProviderForm } from "../../lib/provider-form";
import type { DesktopSnapshot, ProviderKind } from "../../lib/use-bridge";

export const isFunnelPort = (p: number) => (FUNNEL_PORTS as readonly number[]).includes(p);

// The provider form's draft: it follows the saved provider until the user
// edits it, and knows whether it differs from what is saved.
export function useProviderDraft(s: DesktopSnapshot | undefined) {
  const savedForm = normalizeProviderForm(s?.desktop?.provider);
  const savedPrint = providerFingerprint(savedForm);
  const [form, setForm] = useState<ProviderForm>(savedForm);
  const [custom, setCustom] = useState(savedForm.kind === "tailscale_serve" && !isFunnelPort(savedForm.https_port));
  const [portText, setPortText] = useState(String(savedForm.https_port));
  const [touched, setTouched] = useState<Record<string, boolean>>({});
  const [bound, setBound] = useState(false);
  const previousSaved = useRef(savedPrint);

  useEffect(() => {
    if (previousSaved.current === savedPrint) return;
    setForm((current) => {
      if (providerFingerprint(current) !== previousSaved.current) return current;
      setPortText(String(savedForm.https_port));
      setCustom(savedForm.kind === "tailscale_serve" && !isFunnelPort(savedForm.https_port));
      return savedForm;
    });
    previousSaved.current = savedPrint;
  }, [savedPrint]);

  const dirty = providerFingerprint(form) !== savedPrint;

  // Replaces the whole draft (after an apply, or to switch to Serve).
  const reset = (next: ProviderForm) => {
    setForm(next);
    setPortText(String(next.https_port));
    setCustom(next.kind === "tailscale_serve" && !isFunnelPort(next.https_port));
  };

  const chooseKind = (kind: ProviderKind) => {
    const port = kind === "tailscale" && !isFunnelPort(form.https_port) ? 443 : form.https_port;
    const saved = s?.desktop?.saved_cloudflare;
    setForm({
      kind,
      https_port: port,
      tunnel_id: form.tunnel_id.trim() || saved?.tunnel_id || "",
      hostname: form.hostname.trim() || saved?.hostname || "",
    });
    setCustom(kind === "tailscale_serve" && !isFunnelPort(port));
    setPortText(String(port));
    setBound(false);
  };

  const discard = () => {
    reset(savedForm);
    setTouched({});
    setBound(false);
  };

  return {
    savedForm,
    form,
    setForm,
    custom,
    setCustom,
    portText,
    setPortText,
    touched,
    setTouched,
    bound,
    setBound,
    dirty,
    reset,
    chooseKind,
    discard,
  };
}

export type ProviderDraft = ReturnType<typeof useProviderDraft>;
