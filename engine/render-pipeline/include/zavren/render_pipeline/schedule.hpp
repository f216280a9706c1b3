// The develop stage graph: named stages with their dependencies, and the order they run in.
// It holds no pixels and runs nothing; the diagnostics report shows its schedule. The chain that
// start-up builds (develop_chain) is read from the render's stage list: the groups of its develop
// stages in list order, between the decode of the source before the render and the conversion to
// the display after it, so the schedule the report shows is the order the develop really runs.
//
// schedule() is a breadth-first topological sort: the roots in ascending byte order first,
// then, for each scheduled node, the nodes it releases (their last dependency done), each batch
// sorted by id and queued after everything queued before it. Dependencies naming no node are
// ignored; disabled nodes release their dependents but are left out of the result; a cycle fails
// with EngineError::GraphCycle naming a node that could not be reached.
//
// Thread safety: none of its own; the studio's application state guards it with the "Graph" lock.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::render_pipeline {

struct RenderNode {
  std::string id;
  std::string tool;  // tag of the engine component that carries the stage out
  std::vector<std::string> depends_on;
  bool enabled = true;
};

class RenderGraph {
 public:
  RenderGraph() = default;

  // Stores the node under its id; a node with the same id is replaced.
  void add_node(RenderNode node);

  Result<std::vector<std::string>, contracts::EngineError> schedule() const;

  std::size_t size() const { return nodes_.size(); }
  const RenderNode* find(const std::string& id) const;

  // The eight-stage develop chain that start-up builds: "stage1_raw_decode", the groups of the
  // render's develop stages in list order, "stage2_monitor_icc_out"; each node depends on the one
  // before.
  static RenderGraph develop_chain();

 private:
  std::unordered_map<std::string, RenderNode> nodes_;
  std::vector<std::string> insertion_order_;  // the order cycle errors are looked for in
};

}  // namespace zavren::render_pipeline
