#include "zavren/render_pipeline/schedule.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "stages.hpp"

namespace zavren::render_pipeline {

void RenderGraph::add_node(RenderNode node) {
  std::string id = node.id;
  auto [it, inserted] = nodes_.insert_or_assign(id, std::move(node));
  if (inserted) insertion_order_.push_back(std::move(id));
}

const RenderNode* RenderGraph::find(const std::string& id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

Result<std::vector<std::string>, contracts::EngineError> RenderGraph::schedule() const {
  std::unordered_map<std::string, std::size_t> in_degree;
  std::unordered_map<std::string, std::vector<std::string>> dependents;
  in_degree.reserve(nodes_.size());
  for (const auto& [id, node] : nodes_) in_degree.emplace(id, 0);
  for (const auto& [id, node] : nodes_) {
    for (const std::string& dep : node.depends_on) {
      if (nodes_.count(dep) == 0) continue;  // unknown dependency: not counted
      ++in_degree[id];
      dependents[dep].push_back(id);
    }
  }

  std::vector<std::string> roots;
  for (const auto& [id, degree] : in_degree) {
    if (degree == 0) roots.push_back(id);
  }
  std::sort(roots.begin(), roots.end());
  std::deque<std::string> queue(roots.begin(), roots.end());

  std::unordered_set<std::string> reached;
  std::vector<std::string> result;
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    reached.insert(id);
    if (nodes_.at(id).enabled) result.push_back(id);
    auto it = dependents.find(id);
    if (it == dependents.end()) continue;
    std::vector<std::string> batch;
    for (const std::string& dependent : it->second) {
      if (--in_degree[dependent] == 0) batch.push_back(dependent);
    }
    std::sort(batch.begin(), batch.end());
    for (std::string& b : batch) queue.push_back(std::move(b));
  }

  if (reached.size() != nodes_.size()) {
    for (const std::string& id : insertion_order_) {
      if (reached.count(id) == 0) return Err(contracts::EngineError::GraphCycle(id));
    }
  }
  return result;
}

RenderGraph RenderGraph::develop_chain() {
  std::vector<StageGroup> nodes;
  // The source is decoded before the render; the preview is converted to the display after it.
  nodes.push_back({"stage1_raw_decode", "raw_io"});
  for (const StageRow& row : Stages::rows()) {
    if (row.group != nullptr && row.group->id != nodes.back().id) nodes.push_back(*row.group);
  }
  nodes.push_back({"stage2_monitor_icc_out", "color_mgmt"});
  RenderGraph graph;
  std::string_view previous;
  for (const StageGroup& s : nodes) {
    RenderNode node{std::string(s.id), std::string(s.tool), {}, true};
    if (!previous.empty()) node.depends_on.emplace_back(previous);
    graph.add_node(std::move(node));
    previous = s.id;
  }
  return graph;
}

}  // namespace zavren::render_pipeline
