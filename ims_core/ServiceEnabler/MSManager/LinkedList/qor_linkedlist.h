// A doubly linked list of untyped user pointers, each under an id the list
// hands out. The multimedia-session manager keeps its sessions in one and
// each session its services; the ids are the handles the owners find and
// remove entries by. The list never owns the pointers and takes no lock:
// its owners serialise on the ServiceManager mutex.
#ifndef QOR_LINKEDLIST_H
#define QOR_LINKEDLIST_H

#include "qor_types.h"

typedef struct T_Qor_LinkedListRecord* T_Qor_LinkedList;
typedef struct T_Qor_LinkedListElementRecord* T_Qor_LinkedListElement;

// A new empty list whose ids start at a random value below 4095.
T_Qor_Status Qor_LinkedListCreate(T_Qor_LinkedList* phList);
// Frees every element and the list and nulls the handle; the pointers stay.
T_Qor_Status Qor_LinkedListDestroy(T_Qor_LinkedList* phList);
// Appends at the tail under the next free 16-bit id and answers it.
T_Qor_Status Qor_LinkedListAdd(T_Qor_LinkedList hList, void* pUserData, T_Qor_UInt32* puiId);
// As Add; *puiId holds a base on entry that the id is added to.
T_Qor_Status Qor_LinkedListAddWithBase(T_Qor_LinkedList hList, void* pUserData,
                                       T_Qor_UInt32* puiId);
// Unlinks the element of this id and answers its pointer; an unknown id
// changes nothing and answers 10.
T_Qor_Status Qor_LinkedListRemove(T_Qor_LinkedList hList, void** ppUserData, T_Qor_UInt32 uiId);
// The pointer under this id; the out value stays as it was when none.
T_Qor_Status Qor_LinkedListFind(T_Qor_LinkedList hList, void** ppUserData, T_Qor_UInt32 uiId);
// The id of the first element holding this pointer; -1 when none.
T_Qor_Status Qor_LinkedListGetId(T_Qor_LinkedList hList, const void* pUserData, T_Qor_Int32* piId);
T_Qor_Status Qor_LinkedListGetCount(T_Qor_LinkedList hList, T_Qor_UInt32* puiCount);
// Walking: GetFirst, then GetData and GetNext per element; an owner that may
// remove the current element fetches its next one first.
T_Qor_Status Qor_LinkedListGetFirst(T_Qor_LinkedList hList, T_Qor_LinkedListElement* phElement);
T_Qor_Status Qor_LinkedListGetNext(T_Qor_LinkedListElement hElement,
                                   T_Qor_LinkedListElement* phNextElement);
T_Qor_Status Qor_LinkedListGetData(T_Qor_LinkedListElement hElement, void** ppUserData);

#endif
