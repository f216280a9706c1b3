// What the studio's answers to commands tell beyond their records.
import { isNotAvailable } from "../bridge";

// How the studio starts the answer of a command whose edit took effect but could not be saved.
export const EDIT_NOT_SAVED = "Edit not saved: ";

// Absent when the running studio does not carry the command yet; any other failure is thrown.
export async function optional<T>(call: Promise<T>): Promise<T | null> {
  try {
    return await call;
  } catch (err) {
    if (isNotAvailable(err)) return null;
    throw err;
  }
}
