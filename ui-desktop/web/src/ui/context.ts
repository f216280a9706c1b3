import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { StudioStore } from "../store/store";

export const StoreContext = createContext<StudioStore | null>(null);

export function useStore(): StudioStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error("No studio store in this window");
  return store;
}
