// The geometry cards at the end of Pro Lab's merge tab.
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
