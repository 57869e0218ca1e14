// AVL tree of diagonal entries, with an explicit path stack in place of
// parent pointers and recursion.
#include "group/avl.h"

#include <new>

#include "core/fatal.h"

namespace vesk {

namespace {

// The balance change of a node whose subtree on side d grew by one level.
int8_t growth(int d) { return d != 0 ? int8_t{1} : int8_t{-1}; }

// The link that slot k of the path stack designates: the root pointer for
// slot 0 (its node is null), else the link taken from the slot's node.
AvlNode*& slot_link(AvlTree& tree, int k) {
  AvlNode* node = tree.path[static_cast<std::size_t>(k)];
  return node != nullptr ? node->link[tree.dir[static_cast<std::size_t>(k)]] : tree.root;
}

// Rotates the subtree rooted at y, whose side d is two levels higher than
// the other (balance 2 x growth(d)), and returns its new root. With x the
// child on side d: a single rotation when x does not lean away from d, a
// double rotation through w = x's child on the other side otherwise. A
// single rotation around a balanced x (possible only after a deletion)
// leaves the subtree as high as before: height_kept tells the caller to
// stop rebalancing.
AvlNode* rotate(AvlNode* y, int d, bool& height_kept) {
  const int o = 1 - d;
  const int8_t s = growth(d);
  AvlNode* x = y->link[d];
  height_kept = false;
  if (x->balance != -s) {
    y->link[d] = x->link[o];
    x->link[o] = y;
    if (x->balance == 0) {
      x->balance = static_cast<int8_t>(-s);
      y->balance = s;
      height_kept = true;
    } else {
      x->balance = 0;
      y->balance = 0;
    }
    return x;
  }
  AvlNode* w = x->link[o];
  x->link[o] = w->link[d];
  w->link[d] = x;
  y->link[d] = w->link[o];
  w->link[o] = y;
  if (w->balance == s) {
    x->balance = 0;
    y->balance = static_cast<int8_t>(-s);
  } else if (w->balance == 0) {
    x->balance = 0;
    y->balance = 0;
  } else {
    x->balance = s;
    y->balance = 0;
  }
  w->balance = 0;
  return w;
}

}  // namespace

AvlNode* new_avl_node() {
  AvlNode* n = new (std::nothrow) AvlNode{};
  if (n == nullptr) allocation_error("n", "\"new_avl_node\"");
  return n;
}

DiagEntry* avl_find_nearest(const AvlTree& tree, int32_t key) {
  AvlNode* below = nullptr;  // best candidate with a smaller key
  AvlNode* above = nullptr;  // best candidate with a larger key
  for (AvlNode* p = tree.root; p != nullptr;) {
    if (key == p->data.key) return &p->data;
    if (key > p->data.key) {
      below = p;
      p = p->link[1];
    } else {
      above = p;
      p = p->link[0];
    }
  }
  if (below != nullptr) return &below->data;
  return above != nullptr ? &above->data : nullptr;
}

// Insertion. y is the deepest node on the search path whose balance is not
// 0 (the only place where the tree can become unbalanced) and z its parent;
// dir holds the directions from y down to the new node. Every node from y
// to the new one changes its balance by one towards the side taken, then
// one rotation at y restores the balance of the whole tree.
DiagEntry* avl_probe(AvlTree& tree, int32_t key) {
  tree.depth = 0;
  tree.path[0] = nullptr;
  if (tree.root == nullptr) {
    tree.root = new_avl_node();
    tree.root->data.key = key;
    return &tree.root->data;
  }

  AvlNode* z = nullptr;
  AvlNode* y = tree.root;
  AvlNode* q = nullptr;
  int d = 0;
  for (AvlNode* p = tree.root; p != nullptr; q = p, p = p->link[d]) {
    if (key == p->data.key) return &p->data;
    d = p->data.key < key ? 1 : 0;
    if (p->balance != 0) {
      z = q;
      y = p;
      tree.depth = 0;
    }
    tree.dir[static_cast<std::size_t>(tree.depth)] = static_cast<uint8_t>(d);
    tree.depth += 1;
    if (tree.depth > AVL_MAX_DEPTH - 1) fatal(AVL_PROBE_HEIGHT_ERROR);
  }

  AvlNode* n = new_avl_node();
  n->data.key = key;
  q->link[d] = n;

  int k = 0;
  for (AvlNode* p = y; p != n; p = p->link[tree.dir[static_cast<std::size_t>(k)]], ++k)
    p->balance = static_cast<int8_t>(p->balance + growth(tree.dir[static_cast<std::size_t>(k)]));

  if (y->balance == 2 || y->balance == -2) {
    bool height_kept = false;
    AvlNode* top = rotate(y, y->balance > 0 ? 1 : 0, height_kept);
    if (z == nullptr)
      tree.root = top;
    else
      z->link[z->link[0] == y ? 0 : 1] = top;
  }
  return &n->data;
}

DiagEntry* avl_find_path(AvlTree& tree, int32_t key) {
  tree.depth = 1;
  tree.path[0] = nullptr;
  tree.dir[0] = 0;
  tree.found = nullptr;
  for (AvlNode* p = tree.root; p != nullptr;) {
    if (key == p->data.key) {
      tree.found = p;
      return &p->data;
    }
    const int d = p->data.key < key ? 1 : 0;
    tree.path[static_cast<std::size_t>(tree.depth)] = p;
    tree.dir[static_cast<std::size_t>(tree.depth)] = static_cast<uint8_t>(d);
    tree.depth += 1;
    if (tree.depth > AVL_MAX_DEPTH - 1) fatal(AVL_PATH_HEIGHT_ERROR);
    p = p->link[d];
  }
  return nullptr;
}

// Deletion over the recorded path. The node p leaves its place to its
// smaller-side child (no larger-side child), to its larger-side child r
// (when r has no smaller-side child) or to its in-order successor s; the
// stack is extended to the parent of the deepest node whose height may have
// dropped. Walking the stack upwards, a height drop on side d moves the
// node's balance away from d: a result of +-1 means the node kept its
// height (stop), 0 that it lost one (go on), +-2 calls for a rotation.
void avl_delete_found(AvlTree& tree) {
  AvlNode* p = tree.found;
  if (p == nullptr) return;
  int k = tree.depth;

  // Check the stack room the successor's path needs before changing anything.
  int needed = k;
  if (p->link[1] != nullptr) {
    needed += 1;
    for (AvlNode* r = p->link[1]; r->link[0] != nullptr; r = r->link[0]) needed += 1;
  }
  if (needed > AVL_MAX_DEPTH) fatal(AVL_PATH_HEIGHT_ERROR);

  if (p->link[1] == nullptr) {
    slot_link(tree, k - 1) = p->link[0];
  } else {
    AvlNode* r = p->link[1];
    if (r->link[0] == nullptr) {
      r->link[0] = p->link[0];
      r->balance = p->balance;
      slot_link(tree, k - 1) = r;
      tree.path[static_cast<std::size_t>(k)] = r;
      tree.dir[static_cast<std::size_t>(k)] = 1;
      ++k;
    } else {
      const int j = k++;  // the successor's slot, filled once it is found
      AvlNode* s = nullptr;
      for (;;) {
        tree.path[static_cast<std::size_t>(k)] = r;
        tree.dir[static_cast<std::size_t>(k)] = 0;
        ++k;
        s = r->link[0];
        if (s->link[0] == nullptr) break;
        r = s;
      }
      s->link[0] = p->link[0];
      r->link[0] = s->link[1];
      s->link[1] = p->link[1];
      s->balance = p->balance;
      slot_link(tree, j - 1) = s;
      tree.path[static_cast<std::size_t>(j)] = s;
      tree.dir[static_cast<std::size_t>(j)] = 1;
    }
  }
  *p = AvlNode{};
  delete p;
  tree.found = nullptr;

  while (--k > 0) {
    AvlNode* y = tree.path[static_cast<std::size_t>(k)];
    const int shrunk = tree.dir[static_cast<std::size_t>(k)];
    y->balance = static_cast<int8_t>(y->balance - growth(shrunk));
    if (y->balance == 1 || y->balance == -1) break;
    if (y->balance == 0) continue;
    bool height_kept = false;
    slot_link(tree, k - 1) = rotate(y, 1 - shrunk, height_kept);
    if (height_kept) break;
  }
  tree.depth = 0;
}

MaCell* new_data(DiagEntry* entry, DiagEntry* nearest, Alignment* ma) {
  if (entry == nullptr) return nullptr;
  MaCell* first = new (std::nothrow) MaCell{};
  if (first == nullptr) allocation_error("first", "\"new_data()\"");
  first->ma = ma;
  entry->key = ma->end1 - ma->end2;
  entry->cells.head = first;
  entry->cells.tail = first;
  entry->prev = nullptr;
  entry->next = nullptr;
  first->customer = new (std::nothrow) LinkTable{};
  if (first->customer == nullptr) allocation_error("first->customer", "\"new_data()\"");
  first->producer = new (std::nothrow) LinkTable{};
  if (first->producer == nullptr) allocation_error("first->producer", "\"new_data()\"");

  if (nearest == nullptr) return first;
  if (nearest->key > entry->key) {
    // nearest is the smallest entry: the new one comes first.
    nearest->prev = entry;
    entry->next = nearest;
  } else {
    entry->prev = nearest;
    entry->next = nearest->next;
    if (nearest->next != nullptr) nearest->next->prev = entry;
    nearest->next = entry;
  }
  return first;
}

void unthread_entry(DiagEntry* entry) {
  if (entry->prev != nullptr) entry->prev->next = entry->next;
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  entry->prev = nullptr;
  entry->next = nullptr;
}

MaCell* tree_q_delete(AvlTree& tree, Alignment* ma) {
  DiagEntry* entry = avl_find_path(tree, ma->end1 - ma->end2);
  if (entry == nullptr) {
    warning("tree_q_delete() searched element not found : data empty");
    return nullptr;
  }
  MaCell* cell = queue_extract(entry->cells, ma);
  if (entry->cells.head == nullptr) {
    unthread_entry(entry);
    avl_delete_found(tree);
  }
  return cell;
}

}  // namespace vesk
