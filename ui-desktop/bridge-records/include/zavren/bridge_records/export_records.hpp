// The batch reports of the session commands: synchronising edits across photos and exporting a
// batch. (The export options and the single export's result are the exporter's records.)
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::bridge_records {

struct BatchSyncReport {
  std::uint64_t total_requested = 0;
  std::uint64_t synced_count = 0;
  std::uint64_t failed_count = 0;
  double elapsed_ms = 0.0;
  bool operator==(const BatchSyncReport&) const = default;
};

// One photo of a batch export that was not exported, and why.
struct BatchExportFailure {
  std::string path;
  std::string error;
  bool operator==(const BatchExportFailure&) const = default;
};

struct BatchExportReport {
  std::string output_dir;
  std::uint64_t total_requested = 0;
  std::uint64_t exported_count = 0;
  std::uint64_t failed_count = 0;  // total_requested - exported_count, never below 0
  std::uint64_t total_bytes = 0;
  double elapsed_ms = 0.0;
  std::vector<BatchExportFailure> failures;  // in the order of the request
  // The photos exported from the camera's embedded preview (raw files whose sensor data could
  // not be read), in the order of the request.
  std::vector<std::string> from_embedded_preview;
  bool operator==(const BatchExportReport&) const = default;
};

// The report of a batch export: the failed count follows from the two others and never wraps.
BatchExportReport make_batch_export_report(std::string output_dir, std::uint64_t total_requested,
                                           std::uint64_t exported_count, std::uint64_t total_bytes,
                                           double elapsed_ms,
                                           std::vector<BatchExportFailure> failures = {},
                                           std::vector<std::string> from_embedded_preview = {});

}  // namespace zavren::bridge_records

namespace zavren::contracts::json {

template <>
struct RecordJson<bridge_records::BatchSyncReport> {
  using R = bridge_records::BatchSyncReport;
  static constexpr std::string_view name = "BatchSyncReport";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::total_requested>("totalRequested"),
      field<&R::synced_count>("syncedCount"),
      field<&R::failed_count>("failedCount"),
      field<&R::elapsed_ms>("elapsedMs"),
  };
};

template <>
struct RecordJson<bridge_records::BatchExportFailure> {
  using R = bridge_records::BatchExportFailure;
  static constexpr std::string_view name = "BatchExportFailure";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::path>("path"),
      field<&R::error>("error"),
  };
};

template <>
struct RecordJson<bridge_records::BatchExportReport> {
  using R = bridge_records::BatchExportReport;
  static constexpr std::string_view name = "BatchExportReport";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::output_dir>("outputDir"),
      field<&R::total_requested>("totalRequested"),
      field<&R::exported_count>("exportedCount"),
      field<&R::failed_count>("failedCount"),
      field<&R::total_bytes>("totalBytes"),
      field<&R::elapsed_ms>("elapsedMs"),
      field<&R::failures>("failures"),
      field<&R::from_embedded_preview>("fromEmbeddedPreview"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<bridge_records::BatchSyncReport>;
extern template struct RecordIo<bridge_records::BatchExportFailure>;
extern template struct RecordIo<bridge_records::BatchExportReport>;

}  // namespace zavren::contracts::json
