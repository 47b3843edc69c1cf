// A modal dialog holds the keyboard: Tab and Shift+Tab cycle through its
// visible controls, Escape closes it, and closing returns focus to the
// control that opened it.

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

// The console hides what is not in use with the "hidden" class.
export function focusableIn(container) {
  return [...container.querySelectorAll(FOCUSABLE)].filter((node) => !node.disabled && !node.closest(".hidden, [hidden]"));
}

// Returns the release function; `onEscape` is called on Escape.
export function trapFocus(container, onEscape) {
  const opener = document.activeElement;
  const onKey = (ev) => {
    if (ev.key === "Escape") {
      ev.preventDefault();
      ev.stopPropagation();
      onEscape();
      return;
    }
    if (ev.key !== "Tab") return;
    const items = focusableIn(container);
    if (!items.length) {
      ev.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const inside = container.contains(document.activeElement);
    if (ev.shiftKey && (document.activeElement === first || !inside)) {
      ev.preventDefault();
      last.focus();
    } else if (!ev.shiftKey && (document.activeElement === last || !inside)) {
      ev.preventDefault();
      first.focus();
    }
  };
  // On the document, so that keys pressed while focus is behind the dialog
  // are caught too.
  document.addEventListener("keydown", onKey, true);
  return () => {
    document.removeEventListener("keydown", onKey, true);
    if (opener && opener.isConnected && typeof opener.focus === "function") opener.focus();
  };
}
