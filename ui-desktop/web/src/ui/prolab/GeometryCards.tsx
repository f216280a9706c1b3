// The geometry cards (upright, puppet warp) in the develop view's lens, geometry and crop section.
import { PuppetCard } from "./PuppetCard";
import { UprightCard } from "./UprightCard";

export function GeometryCards() {
  return (
    <>
      <UprightCard />
      <PuppetCard />
    </>
  );
}
