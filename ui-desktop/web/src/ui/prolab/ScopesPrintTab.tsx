// Pro Lab's scopes and print tools: the scopes of the current edit, the press output (soft proof
// and CMYK TIFF), the contact sheet and the sky replacement.
import { useStore } from "../context";
import { ContactSheetCard } from "./ContactSheetCard";
import { PressCard } from "./PressCard";
import { ScopesCard } from "./ScopesCard";
import { SkyCard } from "./SkyCard";

export function ScopesPrintTab() {
  useStore();
  return (
    <div class="prolab-tab" data-testid="prolab-scopes_print">
      <ScopesCard />
      <PressCard />
      <ContactSheetCard />
      <SkyCard />
    </div>
  );
}
