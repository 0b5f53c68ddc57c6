// The core's one general list: a growable array of untyped pointers. A
// vector never owns what its slots point to and takes no lock; an owner
// that shares one between threads guards it with its own mutex. A new
// vector has room for 5 items; growing always adds one step of 10 slots.
#ifndef QOR_VECTOR_H
#define QOR_VECTOR_H

#include "qor_types.h"

typedef void* T_Qor_VectorItem;
typedef struct T_Qor_VectorRecord* T_Qor_Vector;

T_Qor_Status Qor_VectorCreate(T_Qor_Vector* phVector);   // count 0, room 5
T_Qor_Status Qor_VectorDestroy(T_Qor_Vector* phVector);  // items untouched; sets null
T_Qor_Status Qor_VectorReserve(T_Qor_Vector hVector,
                               T_Qor_UInt32 wanted);  // one step of 10 when short
T_Qor_Status Qor_VectorAddItem(T_Qor_Vector hVector, T_Qor_VectorItem item);  // append
T_Qor_Status Qor_VectorAppendItem(T_Qor_Vector hVector,
                                  T_Qor_VectorItem item);  // append, own report
T_Qor_Status Qor_VectorInsertItemAt(T_Qor_Vector hVector, T_Qor_UInt32 index,
                                    T_Qor_VectorItem item);  // index <= count, else 20
T_Qor_Status Qor_VectorRemoveItemAt(T_Qor_Vector hVector, T_Qor_UInt32 index);  // 20 out of range
T_Qor_Status Qor_VectorRemoveItem(T_Qor_Vector hVector,
                                  T_Qor_VectorItem item);  // first match; absent: 10
T_Qor_Status Qor_VectorRemoveLast(T_Qor_Vector hVector);   // empty: 20
T_Qor_Status Qor_VectorGetSize(T_Qor_Vector hVector, T_Qor_UInt32* puiCount);  // always 10
T_Qor_Status Qor_VectorGetItemAt(T_Qor_Vector hVector, T_Qor_UInt32 index,
                                 T_Qor_VectorItem* pItem);  // 20 out of range
T_Qor_Status Qor_VectorSetItemAt(T_Qor_Vector hVector, T_Qor_UInt32 index,
                                 T_Qor_VectorItem item);  // overwrites; 20 out of range
T_Qor_Status Qor_VectorGetLastItem(T_Qor_Vector hVector, T_Qor_VectorItem* pItem);  // empty: 20

#endif
