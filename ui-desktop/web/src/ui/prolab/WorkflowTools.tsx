// The Pro Lab's workflow tools beside the tethering card: action macros and Lightroom preset
// import on the open photo, the client proofing gallery and its picks, and the offline session
// search with burst groups.
import { useStore } from "../context";
import { BUILTIN_MACROS } from "../../store/workflowTools";

export function WorkflowTools() {
  const store = useStore();
  const t = store.t;
  const photoOpen = store.frame.value !== null;
  const session = store.sessionFolder.value;
  const thumbOf = (path: string) =>
    session?.items.find((i) => i.path === path)?.thumbnailDataUrl ?? null;
  const flow = store.workflowTools;
  const { busy, galleryTitle, watermark, galleryPath, query, hits, groups, openGroup } = flow;
  const nameOf = (path: string) => path.split(/[\\/]/).pop() ?? path;
  const progress = flow.indexProgress.value;

  return (
    <div class="workflow-tools" data-testid="workflow-tools">
      <section class="workflow-card" data-testid="workflow-macros">
        <strong>{t("stage16.xmpMacrosTitle")}</strong>
        <div class="workflow-row">
          {BUILTIN_MACROS.map((m) => (
            <button
              class="btn small"
              data-macro={m.macro.id}
              disabled={!photoOpen || busy.value !== null}
              onClick={() => void flow.runMacro(m)}
            >
              {t(m.labelKey)}
            </button>
          ))}
        </div>
        <div class="workflow-row">
          <button
            class="btn small"
            data-action="workflow-undo"
            disabled={!photoOpen || busy.value !== null}
            onClick={() => void store.undo()}
          >
            {t("stage16.undoBtn")}
          </button>
          <button
            class="btn small"
            data-action="import-preset"
            disabled={busy.value !== null}
            onClick={() => void flow.importPreset()}
          >
            {t("stage16.importXmpBtn")}
          </button>
        </div>
      </section>

      <section class="workflow-card" data-testid="workflow-proofing">
        <strong>{t("stage16.proofingTitle")}</strong>
        <input
          class="text-input"
          data-field="gallery-title"
          placeholder={t("stage16.galleryTitlePh")}
          value={galleryTitle.value}
          onInput={(e) => (galleryTitle.value = (e.currentTarget as HTMLInputElement).value)}
        />
        <input
          class="text-input"
          data-field="watermark"
          placeholder={t("stage16.watermarkPh")}
          value={watermark.value}
          onInput={(e) => (watermark.value = (e.currentTarget as HTMLInputElement).value)}
        />
        <div class="workflow-row">
          <button
            class="btn small"
            data-action="export-gallery"
            disabled={!session || busy.value !== null}
            onClick={() => void flow.exportGallery()}
          >
            {t("stage16.exportProofingBtn")}
          </button>
          <button
            class="btn small"
            data-action="import-picks"
            disabled={!session || busy.value !== null}
            onClick={() => void flow.importPicks()}
          >
            {t("stage16.importPicksBtn")}
          </button>
        </div>
        {galleryPath.value && (
          <div class="muted workflow-status" data-testid="gallery-path" title={galleryPath.value}>
            {galleryPath.value}
          </div>
        )}
      </section>

      <section class="workflow-card" data-testid="workflow-search">
        <strong>{t("stage16.semanticTitle")}</strong>
        <div class="workflow-row">
          <input
            class="text-input"
            data-field="semantic-query"
            placeholder={t("stage16.semanticPlaceholder")}
            value={query.value}
            onInput={(e) => (query.value = (e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === "Enter" && void flow.search()}
          />
          <button
            class="btn small"
            data-action="semantic-search"
            disabled={!session || busy.value !== null}
            onClick={() => void flow.search()}
          >
            {t("stage16.searchBtn")}
          </button>
        </div>
        <div class="workflow-row">
          <button
            class="btn small"
            data-action="semantic-index"
            disabled={!session || busy.value !== null}
            onClick={() => void flow.indexSession()}
          >
            {t("stage16.indexFolderBtn")}
          </button>
          <button
            class="btn small"
            data-action="group-bursts"
            disabled={!session || busy.value !== null}
            onClick={() => void flow.groupBursts()}
          >
            {t("stage16.groupBurstsBtn")}
          </button>
        </div>
        {progress && (
          <progress data-testid="index-progress" max={progress.total} value={progress.done} />
        )}
        {hits.value && hits.value.length > 0 && (
          <button
            class="btn small"
            data-action="hits-in-browser"
            onClick={() => flow.showInBrowser(hits.value?.map((h) => h.path) ?? [])}
          >
            {t("stage16.showInBrowserBtn")}
          </button>
        )}
        {hits.value && (
          <ul class="workflow-list" data-testid="semantic-hits">
            {hits.value.slice(0, 8).map((h) => (
              <li>
                <button class="link" onClick={() => void store.openImagePath(h.path)}>
                  {h.filename}
                </button>{" "}
                <span class="muted">{Math.round(h.score * 100)}%</span>
              </li>
            ))}
          </ul>
        )}
        {groups.value && (
          <ul class="burst-stacks" data-testid="burst-groups">
            {groups.value.slice(0, 6).map((g) => (
              <li data-group={g.groupId} class={openGroup.value === g.groupId ? "open" : ""}>
                {/* The sharpest frame on top of its stack, with the count of frames. */}
                <button
                  class="burst-stack"
                  title={`${g.bestFilename} · ${g.memberPaths.length}`}
                  aria-expanded={openGroup.value === g.groupId}
                  onClick={() => flow.toggleGroup(g.groupId)}
                >
                  <span class="burst-thumb">
                    {thumbOf(g.bestPath) ? (
                      <img src={thumbOf(g.bestPath)!} alt="" draggable={false} />
                    ) : null}
                  </span>
                  <span class="burst-count" data-testid="burst-count">
                    {g.memberPaths.length}
                  </span>
                  <span class="burst-name">{g.bestFilename}</span>
                </button>
                {openGroup.value === g.groupId && (
                  <ul class="workflow-stack">
                    <li>
                      <button
                        class="btn small"
                        data-action="stack-in-browser"
                        onClick={() => flow.showInBrowser(g.memberPaths)}
                      >
                        {t("stage16.showInBrowserBtn")}
                      </button>
                    </li>
                    {g.memberPaths.map((p) => (
                      <li>
                        <button class="link" onClick={() => void store.openImagePath(p)}>
                          {nameOf(p)}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
      {flow.status.value && (
        <div class="workflow-status" data-testid="workflow-status">
          {flow.status.value}
        </div>
      )}
    </div>
  );
}
