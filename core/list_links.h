// Links of the core's circular doubly-linked lists. A list is a sentinel
// whose links point at itself when empty; a record that lives in a list
// carries ListLinks as its first member, so a link pointer is also a
// pointer to the record. None of these functions locks: callers guard the list.
#pragma once

struct ListLinks {
    ListLinks* next;
    ListLinks* prev;
};

// Makes `sentinel` an empty list.
inline void ListInit(ListLinks* sentinel) {
    sentinel->next = sentinel;
    sentinel->prev = sentinel;
}

inline bool ListIsEmpty(const ListLinks* sentinel) { return sentinel->next == sentinel; }

// Puts `node` just before `position` (before the sentinel = at the end).
inline void ListInsertBefore(ListLinks* position, ListLinks* node) {
    node->next = position;
    node->prev = position->prev;
    position->prev->next = node;
    position->prev = node;
}

inline void ListAppend(ListLinks* sentinel, ListLinks* node) { ListInsertBefore(sentinel, node); }

// Takes `node` out of whatever list holds it; its links then point at itself.
inline void ListUnlink(ListLinks* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node;
    node->prev = node;
}
