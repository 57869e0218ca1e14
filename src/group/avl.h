// The tree of pending alignments by diagonal. An AvlTree holds one
// diag_entry per diagonal (end1 - end2) present: the cells of the pending
// MAs that end on it, in non-decreasing end2, and prev/next links that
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

#include "group/ma.h"

namespace vesk {

constexpr int AVL_MAX_DEPTH = 256;

struct diag_entry {
  int32_t key = 0;  // the diagonal
  queue_MA cells;   // pending MAs on this diagonal, by end2
  diag_entry* prev = nullptr;  // next smaller key in the tree
  diag_entry* next = nullptr;  // next larger key
};

struct avl_node {
  int8_t balance = 0;  // height(link[1]) - height(link[0])
  avl_node* link[2] = {nullptr, nullptr};  // 0: smaller keys, 1: larger keys
  diag_entry data;
};

struct AvlTree {
  avl_node* root = nullptr;
  int32_t depth = 0;  // entries in use on the path stack
  std::array<avl_node*, AVL_MAX_DEPTH> path{};  // slot 0 stands for the root pointer (null)
  std::array<uint8_t, AVL_MAX_DEPTH> dir{};     // direction taken from the node of each slot
  avl_node* found = nullptr;  // node located by the last avl_find_path
};

// The two height errors (the first from insertion, the second from search).
inline constexpr const char* AVL_PROBE_HEIGHT_ERROR =
    "* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\" \n";
inline constexpr const char* AVL_PATH_HEIGHT_ERROR =
    "* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\" \n";

// A node with balance 0, null links and an empty entry.
avl_node* new_avl_node();

// The entry with key; else the one with the largest key below it; else the
// one with the smallest key above it; null for an empty tree.
diag_entry* avl_find_nearest(const AvlTree& tree, int32_t key);

// The entry with key, inserted (and the tree rebalanced) when absent. A new
// entry has only an empty cell list: complete it with new_data before any
// other tree operation.
diag_entry* avl_probe(AvlTree& tree, int32_t key);

// The entry with key, or null; records the path and the node for
// avl_delete_found.
diag_entry* avl_find_path(AvlTree& tree, int32_t key);

// Removes and frees the node of the last avl_find_path (nothing may touch
// the tree in between) and rebalances.
void avl_delete_found(AvlTree& tree);

// Completes a new entry with a first cell for ma (with empty customer and
// producer tables), keys it by ma's diagonal and threads it next to nearest
// (avl_find_nearest's answer before the insertion). Returns the cell, or
// null (doing nothing) when entry is null.
list_MA* new_data(diag_entry* entry, diag_entry* nearest, MA* ma);

// Takes the entry out of the key-order thread.
void unthread_entry(diag_entry* entry);

// Removes ma's cell from the entry of ma's diagonal, and the entry with
// its last cell; returns the cell (the caller frees it with its tables), or
// null with a warning when the diagonal is not in the tree.
list_MA* tree_q_delete(AvlTree& tree, MA* ma);

}  // namespace vesk
