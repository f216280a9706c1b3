// Pro Lab's scopes and print tools: the scopes of the current edit, the press output (soft proof
// and CMYK TIFF) and the contact sheet.
import { useStore } from "../context";
import { ContactSheetCard } from "./ContactSheetCard";
import { PressCard } from "./PressCard";
import { ScopesCard } from "./ScopesCard";

export function ScopesPrintTab() {
  useStore();
  return (
    <div class="prolab-tab" data-testid="prolab-scopes_print">
      <ScopesCard />
      <PressCard />
      <ContactSheetCard />
    </div>
  );
}
