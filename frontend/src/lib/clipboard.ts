// The page clipboard; false when the write is refused or unavailable (the
// caller then offers the text for manual copying).
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
