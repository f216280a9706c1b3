/*
 * Builds small render graphs and compares the order returned by schedule(), or the error it
 * reports, with an expected result. node() and schedule_of() shorten a case to a list of nodes in
 * and a list of ids out, which lets the ordering rules sit in one table. The develop chain, node
 * replacement and cycles have tests of their own, because they also look at find(), size() or the
 * error value.
 */
#include "zavren/render_pipeline/schedule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavren::render_pipeline {
namespace {

using Ids = std::vector<std::string>;

RenderNode node(std::string id, Ids deps = {}, bool enabled = true) {
  return RenderNode{std::move(id), "tool", std::move(deps), enabled};
}

// A failed schedule is recorded with its error text and yields an empty list, so the table loop
// goes on to its next case.
Ids schedule_of(const std::vector<RenderNode>& nodes) {
  RenderGraph g;
  for (const auto& n : nodes) g.add_node(n);
  auto r = g.schedule();
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return r ? *r : Ids{};
}

TEST(RenderGraph, DevelopChainRunsInChainOrderNotIdOrder) {
  const RenderGraph g = RenderGraph::develop_chain();
  EXPECT_EQ(g.size(), 8u);
  auto r = g.schedule();
  ASSERT_TRUE(r);
  EXPECT_EQ(
      *r, (Ids{"stage1_raw_decode", "stage2_optics_crop", "stage3_expand_heal_liquify",
               "stage3_wavelet_denoise", "stage2_tiled_gpu_develop", "stage3_gpu_freq_sep_skin_lab",
               "stage3_dodge_burn_masks", "stage2_monitor_icc_out"}));
  const RenderNode* denoise = g.find("stage3_wavelet_denoise");
  ASSERT_NE(denoise, nullptr);
  EXPECT_EQ(denoise->tool, "denoise_expand");
  EXPECT_EQ(denoise->depends_on, Ids{"stage3_expand_heal_liquify"});
  EXPECT_TRUE(g.find("stage1_raw_decode")->depends_on.empty());
}

TEST(RenderGraph, ScheduleTable) {
  struct Case {
    const char* what;
    std::vector<RenderNode> nodes;
    Ids expected;
  };
  // The third case separates a first-in, first-out queue from always taking the smallest ready id:
  // a releases b while c already waits, giving a, c, b and not a, b, c.
  const std::vector<Case> cases = {
      {"empty graph", {}, {}},
      {"roots in byte order", {node("b"), node("a"), node("ab"), node("B")}, {"B", "a", "ab", "b"}},
      {"a later release runs after queued roots",
       {node("c"), node("b", {"a"}), node("a")},
       {"a", "c", "b"}},
      {"one release batch sorted",
       {node("z", {"r"}), node("r"), node("m", {"r"})},
       {"r", "m", "z"}},
      {"unknown dependency makes a root", {node("x", {"nowhere"}), node("y", {"x"})}, {"x", "y"}},
      {"disabled node releases its dependents",
       {node("a"), node("b", {"a"}, false), node("c", {"b"})},
       {"a", "c"}},
      {"dependency listed twice releases once", {node("a"), node("b", {"a", "a"})}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(schedule_of(c.nodes), c.expected) << c.what;
  }
}

TEST(RenderGraph, SecondNodeWithSameIdReplacesTheFirst) {
  RenderGraph g;
  g.add_node(node("a"));
  g.add_node(node("b", {"a"}));
  // Had the first b survived, it would follow a in the schedule.
  g.add_node(node("b", {}, false));
  EXPECT_EQ(g.size(), 2u);
  auto r = g.schedule();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Ids{"a"});
}

TEST(RenderGraph, CyclesFailNamingAnUnreachedNode) {
  {
    RenderGraph g;
    g.add_node(node("self", {"self"}));
    auto r = g.schedule();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Render graph cycle detected involving node 'self'");
  }
  {
    RenderGraph g;
    g.add_node(node("c"));
    g.add_node(node("x", {"y"}));
    g.add_node(node("y", {"x"}));
    // This node is on no cycle but waits for one, so it stays unreached too. The test therefore
    // only rules out c, which can run.
    g.add_node(node("after", {"x"}));
    auto r = g.schedule();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), contracts::EngineError::Kind::GraphCycle);
    EXPECT_NE(r.error().text(), "c");
  }
}

}  // namespace
}  // namespace zavren::render_pipeline
