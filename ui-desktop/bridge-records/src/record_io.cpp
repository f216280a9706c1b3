// The readers and writers of the bridge's reply records, compiled once here; the record headers
// declare them extern.
#include "zavren/bridge_records/ai_runtime_records.hpp"
#include "zavren/bridge_records/ai_runtime_records_json.hpp"
#include "zavren/bridge_records/diagnostics_records.hpp"
#include "zavren/bridge_records/export_records.hpp"
#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/bridge_records/session_records.hpp"
#include "zavren/bridge_records/session_records_json.hpp"
#include "zavren/bridge_records/timeline_records.hpp"
#include "zavren/bridge_records/timeline_records_json.hpp"
#include "zavren/bridge_records/workspace_preset.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts::json {

template struct RecordIo<bridge_records::HardwareInfo>;
template struct RecordIo<bridge_records::CapabilityInfo>;
template struct RecordIo<bridge_records::DiagnosticsReport>;
template struct RecordIo<bridge_records::WorkspacePreset>;
template struct RecordIo<bridge_records::BatchSyncReport>;
template struct RecordIo<bridge_records::BatchExportFailure>;
template struct RecordIo<bridge_records::BatchExportReport>;
template struct RecordIo<bridge_records::AiModulesStatus>;
template struct RecordIo<bridge_records::ModuleVerifyResult>;
template struct RecordIo<bridge_records::MaskCacheClearResult>;
template struct RecordIo<bridge_records::PhotoAnalysisResponse>;
template struct RecordIo<bridge_records::PromptEditResult>;
template struct RecordIo<bridge_records::SessionFolderScan>;
template struct RecordIo<bridge_records::SmartCullVerdict>;
template struct RecordIo<bridge_records::StyleTrainingResult>;
template struct RecordIo<bridge_records::SemanticSearchHit>;
template struct RecordIo<bridge_records::BurstGroup>;
template struct RecordIo<bridge_records::ProofingGalleryResult>;
template struct RecordIo<bridge_records::ClientPicksImportResult>;
template struct RecordIo<bridge_records::ModelNotice>;
template struct RecordIo<bridge_records::PreviewFrame>;
template struct RecordIo<bridge_records::WhiteBalancePick>;
template struct RecordIo<bridge_records::PathKindInfo>;
template struct RecordIo<bridge_records::CameraProfileFile>;
template struct RecordIo<bridge_records::LookupTableFile>;
template struct RecordIo<bridge_records::LoupeView>;
template struct RecordIo<bridge_records::ComparePreview>;
template struct RecordIo<bridge_records::TimelineStepRow>;
template struct RecordIo<bridge_records::TimelineState>;

}  // namespace zavren::contracts::json
