// The tree of pending alignments by diagonal. An AvlTree holds one
// DiagEntry per diagonal (end1 - end2) present: the cells of the pending
// alignments that end on it, in non-decreasing end2, and prev/next links that
// thread all entries in increasing key order, so that grouping walks
// outwards from a diagonal without searching again.
//
// Guarantees between operations: keys are unique, every balance is in
// -1..+1, the thread lists the entries in key order, and no entry has an
// empty cell list (tree_q_delete removes an entry with its last cell).
// Searches keep their path on a stack inside the tree record (no parent
// pointers, no recursion, no allocation); a path longer than
// AVL_MAX_DEPTH - 1 steps is a fatal error.
#pragma once

#include <array>
#include <cstdint>

#include "group/ma_queue.h"

namespace vesk {

constexpr int AVL_MAX_DEPTH = 256;

struct DiagEntry {
  int32_t key = 0;  // the diagonal
  MaQueue cells;   // pending alignments on this diagonal, by end2
  DiagEntry* prev = nullptr;  // next smaller key in the tree
  DiagEntry* next = nullptr;  // next larger key
};

struct AvlNode {
  int8_t balance = 0;  // height(link[1]) - height(link[0])
  AvlNode* link[2] = {nullptr, nullptr};  // 0: smaller keys, 1: larger keys
  DiagEntry data;
};

struct AvlTree {
  AvlNode* root = nullptr;
  int32_t depth = 0;  // entries in use on the path stack
  std::array<AvlNode*, AVL_MAX_DEPTH> path{};  // slot 0 stands for the root pointer (null)
  std::array<uint8_t, AVL_MAX_DEPTH> dir{};     // direction taken from the node of each slot
  AvlNode* found = nullptr;  // node located by the last avl_find_path
};

// The two height errors (the first from insertion, the second from search).
inline constexpr const char* AVL_PROBE_HEIGHT_ERROR =
    "* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\" \n";
inline constexpr const char* AVL_PATH_HEIGHT_ERROR =
    "* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\" \n";

// A node with balance 0, null links and an empty entry.
AvlNode* new_avl_node();

// The entry with key; else the one with the largest key below it; else the
// one with the smallest key above it; null for an empty tree.
DiagEntry* avl_find_nearest(const AvlTree& tree, int32_t key);

// The entry with key, inserted (and the tree rebalanced) when absent. A new
// entry has only an empty cell list: complete it with new_data before any
// other tree operation.
DiagEntry* avl_probe(AvlTree& tree, int32_t key);

// The entry with key, or null; records the path and the node for
// avl_delete_found.
DiagEntry* avl_find_path(AvlTree& tree, int32_t key);

// Removes and frees the node of the last avl_find_path (nothing may touch
// the tree in between) and rebalances.
void avl_delete_found(AvlTree& tree);

// Completes a new entry with a first cell for ma (with empty customer and
// producer tables), keys it by ma's diagonal and threads it next to nearest
// (avl_find_nearest's answer before the insertion). Returns the cell, or
// null (doing nothing) when entry is null.
MaCell* new_data(DiagEntry* entry, DiagEntry* nearest, Alignment* ma);

// Takes the entry out of the key-order thread.
void unthread_entry(DiagEntry* entry);

// Removes ma's cell from the entry of ma's diagonal, and the entry with
// its last cell; returns the cell (the caller frees it with its tables), or
// null with a warning when the diagonal is not in the tree.
MaCell* tree_q_delete(AvlTree& tree, Alignment* ma);

}  // namespace vesk
