import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class names and lets a later Tailwind utility win over an earlier
// one of the same kind, so components can take overrides.
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
