// The id-keyed list: elements linked both ways, ids from a 16-bit counter.
#include "qor_linkedlist.h"

#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_status.h"
#include "qor_trace.h"

// Keeps caller pointers in a doubly linked list and finds them again by numeric id. Both add calls
// go through Append, which takes an unused id from the list's counter and links a new element at
// the tail; remove and find walk from the head until the id matches. Callers can also step through
// the elements from first to next and read the data of each. The list owns its elements but not
// the pointers stored in them, which it never frees. No lock is taken here, so threads sharing a
// list must serialise their calls.
struct T_Qor_LinkedListElementRecord {
  T_Qor_LinkedListElement previous;  // null for the head
  T_Qor_LinkedListElement next;      // null for the tail
  T_Qor_UInt32 id;
  void* pUserData;
};

struct T_Qor_LinkedListRecord {
  // Must stay in step with the links: the walks and the destroy loop stop at this count even if a
  // link is still set.
  T_Qor_UInt32 count;
  T_Qor_UInt32 m_UniqueID;  // the next id to hand out, low 16 bits
  T_Qor_LinkedListElement head;
  T_Qor_LinkedListElement tail;
};

namespace {

const char kSourcePath[] = "ims_core/ServiceEnabler/MSManager/LinkedList/qor_linkedlist.cpp";
constexpr T_Qor_UInt32 kIdSpace = 0x10000;

T_Qor_Status Catch(T_Qor_Int32 line, T_Qor_Status status) {
  char text[128];
  // If formatting fails, an empty text is traced, so the buffer is never read uninitialised.
  if (Qor_Sprintf(text, sizeof(text), "CATCH @ %s", kSourcePath) < 0) text[0] = '\0';
  Qor_TraceText(e_Qor_Level_Entry, e_Qor_Module_ByPosition, static_cast<T_Qor_UInt16>(line), 0,
                text);
  return status;
}

// Hands the status back unchanged, so a caller can report and return in one statement.
T_Qor_Status Warn(T_Qor_Int32 line, T_Qor_Status status, const char* pExpression) {
  Qor_ReportWarning(kSourcePath, line, "Warning", status, pExpression);
  return Catch(line, status);
}

// A refused argument: the warning names the failing check as the list's
// reports always have.
#define QOR_LIST_NEED(condition, expression) \
  if (!(condition)) return Warn(__LINE__, e_Qor_Status_NullPointer, (expression))

T_Qor_LinkedListElement ElementOf(T_Qor_LinkedList hList, T_Qor_UInt32 uiId) {
  T_Qor_LinkedListElement h = hList->head;
  for (T_Qor_UInt32 i = 0; i < hList->count && h != nullptr; i++, h = h->next) {
    if (h->id == uiId) return h;
  }
  return nullptr;
}

// The next id from the counter. After the 16-bit counter wraps, an id still
// held by an old element is skipped: two elements under one id would let an
// owner find or remove the wrong session or service.
T_Qor_Status NextFreeId(T_Qor_LinkedList hList, T_Qor_UInt32 uiBase, T_Qor_UInt32* puiId) {
  // One full round of the counter tries each low 16-bit value once, so giving up means that every
  // id above this base is taken. Each try walks the list.
  for (T_Qor_UInt32 tries = 0; tries < kIdSpace; tries++) {
    // Only the low 16 bits are added to the base: with base 0x20000, a counter of 0x1FFFF gives
    // 0x2FFFF, and the next one, 0x20000, gives 0x20000 again.
    const T_Qor_UInt32 id = uiBase + (hList->m_UniqueID & 0xFFFF);
    hList->m_UniqueID++;
    if (ElementOf(hList, id) == nullptr) {
      *puiId = id;
      return e_Qor_Status_Success;
    }
  }
  return e_Qor_Status_OutOfBounds;
}

T_Qor_Status Append(T_Qor_LinkedList hList, void* pUserData, T_Qor_UInt32 uiBase,
                    T_Qor_UInt32* puiId) {
  // The id goes to a local first, so the caller's variable keeps its value when a later step
  // fails.
  T_Qor_UInt32 id = 0;
  T_Qor_Status status = NextFreeId(hList, uiBase, &id);
  if (Qor_IsFailure(status)) return Warn(__LINE__, status, "NextFreeId(hList, uiBase, &id)");
  T_Qor_LinkedListElement hElement = nullptr;
  // A failure here leaves the links and the count as they were; the id just drawn is merely passed
  // over until the counter comes round again.
  status = Qor_AllocT(sizeof(*hElement), &hElement);
  if (Qor_IsFailure(status)) {
    return Warn(__LINE__, status,
                "Qor_Alloc(sizeof(T_Qor_LinkedListElement), (void**)(&hTempListElement))");
  }
  hElement->id = id;
  hElement->pUserData = pUserData;
  // The element's next is not set here, so the end of the list relies on Qor_AllocT returning
  // zeroed memory.
  hElement->previous = hList->tail;
  if (hList->tail != nullptr) {
    hList->tail->next = hElement;
  } else {
    hList->head = hElement;
  }
  hList->tail = hElement;
  hList->count++;
  *puiId = id;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_LinkedListCreate(T_Qor_LinkedList* phList) {
  QOR_LIST_NEED(phList != nullptr, "(phList!=NULL)");
  // Built in a local, so the caller's handle is untouched if the allocation fails. Count, head and
  // tail are not set here and rely on zeroed memory from Qor_AllocT.
  T_Qor_LinkedList hList = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(*hList), &hList);
  if (Qor_IsFailure(status)) {
    return Warn(__LINE__, status, "Qor_Alloc(sizeof(T_Qor_LinkedList), (void**)(&hTempList))");
  }
  status = Qor_GenerateRandomNumber(0x0FFF, &hList->m_UniqueID);
  if (Qor_IsFailure(status)) {
    // The list still works from id 0: the ids only need to differ within it.
    Warn(__LINE__, status, "Qor_GenerateRandomNumber(0x0FFF, &(hTempList->m_UniqueID))");
  }
  *phList = hList;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LinkedListDestroy(T_Qor_LinkedList* phList) {
  QOR_LIST_NEED(phList != nullptr, "(phList!=NULL)");
  T_Qor_LinkedList hList = *phList;
  if (hList == nullptr) return e_Qor_Status_InvalidHandle;
  // Frees from the tail backwards, reading previous before its element goes. The stored pointers
  // are not handed back, so an owner must collect them first.
  while (hList->count > 0 && hList->tail != nullptr) {
    T_Qor_LinkedListElement hElement = hList->tail;
    hList->tail = hElement->previous;
    if (hList->tail != nullptr) hList->tail->next = nullptr;
    Qor_Free(&hElement);
    hList->count--;
  }
  Qor_Free(phList);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LinkedListAdd(T_Qor_LinkedList hList, void* pUserData, T_Qor_UInt32* puiId) {
  if (hList == nullptr) return e_Qor_Status_InvalidHandle;
  QOR_LIST_NEED(puiId != nullptr, "(p_element_id!=NULL)");
  return Append(hList, pUserData, 0, puiId);
}

// The id variable works both ways: it brings the base in and takes the new id out. It must be set
// before each call, since reusing it unchanged would make the last id the next base.
T_Qor_Status Qor_LinkedListAddWithBase(T_Qor_LinkedList hList, void* pUserData,
                                       T_Qor_UInt32* puiId) {
  if (hList == nullptr) return e_Qor_Status_InvalidHandle;
  QOR_LIST_NEED(puiId != nullptr, "(p_element_id!=NULL)");
  return Append(hList, pUserData, *puiId, puiId);
}

T_Qor_Status Qor_LinkedListRemove(T_Qor_LinkedList hList, void** ppUserData, T_Qor_UInt32 uiId) {
  if (hList == nullptr) return e_Qor_Status_InvalidHandle;
  QOR_LIST_NEED(ppUserData != nullptr, "(p_user_data!=NULL)");
  T_Qor_LinkedListElement hElement = ElementOf(hList, uiId);
  // An unknown id still counts as success and leaves the caller's pointer unwritten, so set it to
  // null beforehand to tell the cases apart.
  if (hElement == nullptr) return e_Qor_Status_Success;
  if (hElement->previous != nullptr) hElement->previous->next = hElement->next;
  if (hElement->next != nullptr) hElement->next->previous = hElement->previous;
  // For a sole element both neighbours are null, so head and tail both become null and the list is
  // empty again.
  if (hList->head == hElement) hList->head = hElement->next;
  if (hList->tail == hElement) hList->tail = hElement->previous;
  *ppUserData = hElement->pUserData;
  Qor_Free(&hElement);
  hList->count--;
  return e_Qor_Status_Success;
}

// As with removal, a missing id returns success without writing the pointer.
T_Qor_Status Qor_LinkedListFind(T_Qor_LinkedList hList, void** ppUserData, T_Qor_UInt32 uiId) {
  if (hList == nullptr) return e_Qor_Status_InvalidHandle;
  QOR_LIST_NEED(ppUserData != nullptr, "(p_user_data!=NULL)");
  T_Qor_LinkedListElement hElement = ElementOf(hList, uiId);
  if (hElement != nullptr) *ppUserData = hElement->pUserData;
  return e_Qor_Status_Success;
}

// Searches by pointer value, not by content. If one pointer was added twice, the id of the earlier
// element is returned; -1 with success means it was not found.
T_Qor_Status Qor_LinkedListGetId(T_Qor_LinkedList hList, const void* pUserData, T_Qor_Int32* piId) {
  if (hList == nullptr) return e_Qor_Status_InvalidHandle;
  QOR_LIST_NEED(piId != nullptr, "(p_element_id!=NULL)");
  *piId = -1;
  T_Qor_LinkedListElement h = hList->head;
  for (T_Qor_UInt32 i = 0; i < hList->count && h != nullptr; i++, h = h->next) {
    if (h->pUserData == pUserData) {
      *piId = static_cast<T_Qor_Int32>(h->id);
      break;
    }
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LinkedListGetCount(T_Qor_LinkedList hList, T_Qor_UInt32* puiCount) {
  if (hList == nullptr) return e_Qor_Status_InvalidHandle;
  QOR_LIST_NEED(puiCount != nullptr, "(p_num_of_elements!=NULL)");
  *puiCount = hList->count;
  return e_Qor_Status_Success;
}

// An empty list gives a null element with success, which ends a walk before it starts.
T_Qor_Status Qor_LinkedListGetFirst(T_Qor_LinkedList hList, T_Qor_LinkedListElement* phElement) {
  if (hList == nullptr) return e_Qor_Status_InvalidHandle;
  QOR_LIST_NEED(phElement != nullptr, "(phElement!=NULL)");
  *phElement = hList->head;
  return e_Qor_Status_Success;
}

// Fetch the next element before removing the current one, because removal frees the element this
// reads. The tail yields null with success.
T_Qor_Status Qor_LinkedListGetNext(T_Qor_LinkedListElement hElement,
                                   T_Qor_LinkedListElement* phNextElement) {
  if (hElement == nullptr) return e_Qor_Status_InvalidHandle;
  QOR_LIST_NEED(phNextElement != nullptr, "(phNextElement!=NULLP)");
  *phNextElement = hElement->next;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LinkedListGetData(T_Qor_LinkedListElement hElement, void** ppUserData) {
  if (hElement == nullptr) return e_Qor_Status_InvalidHandle;
  QOR_LIST_NEED(ppUserData != nullptr, "(pUserData!=NULL)");
  *ppUserData = hElement->pUserData;
  return e_Qor_Status_Success;
}
