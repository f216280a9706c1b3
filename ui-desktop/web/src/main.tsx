import { render } from "preact";
import "./styles/theme.css";
import { createBridge } from "./bridge";
import { StudioStore } from "./store/store";
import { StoreContext } from "./ui/context";
import { App } from "./ui/App";
import { DetachedApp } from "./ui/DetachedApp";

const params = new URLSearchParams(location.search);
const detached = params.get("detached");
const store = new StudioStore({ bridge: createBridge(location), detached });

// Files dropped anywhere never navigate the page away.
for (const type of ["dragover", "drop"]) window.addEventListener(type, (e) => e.preventDefault());

render(
  <StoreContext.Provider value={store}>
    {detached ? <DetachedApp panelId={detached} /> : <App />}
  </StoreContext.Provider>,
  document.getElementById("root")!,
);

void store.bootstrap({ lang: params.get("lang"), glass: params.get("glass") });
