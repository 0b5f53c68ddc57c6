// Serving a subscription a peer opened: the request's body, the expiry
// and its remainder, headers and body of the NOTIFYs, their state, and
// sending them.
#include <algorithm>

#include "qor_datetime.h"
#include "qor_event_manager_private.h"

namespace {

// The subscription a serving operation names, with the lock held by the caller.
T_Qor_Status ServedRecord(T_Qor_HEventSubscription hSubscription) {
  // Null and stale handles get different answers: null is an invalid handle, while a handle that
  // no manager owns counts as not found. The owner lookup comes before the serving operations read
  // a field of the record.
  if (hSubscription == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  if (Qor_EventManagerOwnerOf(hSubscription) == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_NotFound);
  return e_Qor_Status_Success;
}

}  // namespace

// The status of the clock call is dropped, so a reading that leaves the variable untouched comes
// back as 0.
T_Qor_UInt32 Qor_EventManagerNowSeconds() {
  T_Qor_UInt32 uiSeconds = 0;
  Qor_DatetimeGetCurrentSeconds(&uiSeconds);
  return uiSeconds;
}

// Both outputs are cleared before the lookup, so a refused handle leaves nulls rather than
// whatever the caller had there. A subscription without a request body is a success with two null
// strings, so callers must test the strings as well as the status.
T_Qor_Status Qor_EventManagerGetRequestBody(T_Qor_HEventSubscription hSubscription,
                                            T_Qor_HString* phContentType, T_Qor_HString* phBody) {
  if (phContentType == nullptr || phBody == nullptr)
    return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  *phContentType = *phBody = nullptr;
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  T_Qor_Status status = ServedRecord(hSubscription);
  if (Qor_IsFailure(status) || hSubscription->requestBody == nullptr) return status;
  status = Qor_EventManagerNewString(hSubscription->requestBody->sContentType, phContentType);
  if (Qor_IsSuccess(status))
    status = Qor_EventManagerNewString(hSubscription->requestBody->sBody, phBody);
  // The caller gets both strings or an error: when the second one cannot be made, the first is
  // released here.
  if (Qor_IsFailure(status)) Qor_StringDestroy(phContentType);
  return status;
}

T_Qor_Status Qor_EventManagerSetExpires(T_Qor_HEventSubscription hSubscription,
                                        T_Qor_UInt32 uiExpires) {
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  const T_Qor_Status status = ServedRecord(hSubscription);
  return Qor_IsSuccess(status) ? Qor_EventManagerSetExpiresOf(hSubscription, uiExpires) : status;
}

T_Qor_Status Qor_EventManagerAddHeader(T_Qor_HEventSubscription hSubscription, T_Qor_UserData,
                                       T_Qor_HString hName, T_Qor_HString hValue) {
  if (hName == nullptr || hValue == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  T_Qor_Status status = ServedRecord(hSubscription);
  std::string name, value;
  if (Qor_IsSuccess(status)) status = Qor_EventManagerToText(hName, &name);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerToText(hValue, &value);
  // The pair is appended only after both conversions succeeded, so a failure adds nothing. A name
  // that is already present gets a further entry instead of replacing the earlier one.
  if (Qor_IsSuccess(status)) hSubscription->headers.emplace_back(name, value);
  return status;
}

T_Qor_Status Qor_EventManagerGetRemainingExpiry(T_Qor_HEventSubscription hSubscription,
                                                T_Qor_Int32* piSeconds) {
  if (piSeconds == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  const T_Qor_Status status = ServedRecord(hSubscription);
  if (Qor_IsFailure(status)) return status;
  *piSeconds = 0;
  // A start time of 0 means the clock has not started, and the answer stays 0. Otherwise it is
  // expiry plus start minus now: 600 s started at 1000 leaves 150 at 1450 and -100 at 1700. The
  // sum is taken in 64 bits because 32-bit unsigned arithmetic would wrap instead of going
  // negative.
  if (hSubscription->uiStartTime != 0)
    *piSeconds =
        static_cast<T_Qor_Int32>(static_cast<std::int64_t>(hSubscription->uiExpires) +
                                 hSubscription->uiStartTime - Qor_EventManagerNowSeconds());
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerSetNotifyBody(T_Qor_HEventSubscription hSubscription,
                                           T_Qor_HString hContentType, T_Qor_HString hBody) {
  // Type and body come as a pair: one without the other is refused, and two nulls remove the body
  // set earlier.
  if ((hContentType == nullptr) != (hBody == nullptr))
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalArgument);
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  T_Qor_Status status = ServedRecord(hSubscription);
  if (Qor_IsFailure(status)) return status;
  if (hBody == nullptr) {
    hSubscription->eventBody.reset();
    return e_Qor_Status_Success;
  }
  // The new body is built aside and moved in at the end, so a failed conversion leaves the
  // previous body in place.
  auto body = std::make_unique<T_Qor_EventBody>();
  std::string text;
  status = Qor_EventManagerToText(hContentType, &body->sContentType);
  if (Qor_IsSuccess(status)) status = Qor_EventManagerToText(hBody, &text);
  if (Qor_IsFailure(status)) return status;
  body->eBodyType = Qor_EventManagerBodyTypeOf(body->sContentType);
  body->text = text;
  hSubscription->eventBody = std::move(body);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerSetNotifyState(T_Qor_HEventSubscription hSubscription,
                                            T_Qor_Int32 eState, T_Qor_Int32 eReason,
                                            T_Qor_UInt32 uiExpires) {
  // State 0 is no state to announce, and the ending state 3 must come with a reason.
  if (eState == 0 || (eState == 3 && eReason == 0))
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalArgument);
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  const T_Qor_Status status = ServedRecord(hSubscription);
  if (Qor_IsFailure(status)) return status;
  hSubscription->eNotifyState = eState;
  hSubscription->eNotifyReason = eReason;
  // An expiry from the caller is taken as it stands, and so is the 0 that goes with state 3. The
  // other states given 0 get a value worked out below.
  if (uiExpires != 0 || eState == 3) {
    hSubscription->uiNotifyExpires = uiExpires;
  } else if (hSubscription->hSession != nullptr) {
    hSubscription->uiNotifyExpires = kQorEventDefaultExpires;
  } else {
    // The getter takes the service mutex again while this method holds it, so the lock has to
    // allow re-entry on one thread.
    T_Qor_Int32 iRemaining = 0;
    Qor_EventManagerGetRemainingExpiry(hSubscription, &iRemaining);
    // A subscription past its time has a negative remainder, which would turn into a huge unsigned
    // number; -100 becomes 0 instead.
    hSubscription->uiNotifyExpires = iRemaining > 0 ? static_cast<T_Qor_UInt32>(iRemaining) : 0;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerSendNotify(T_Qor_HEventSubscription hSubscription,
                                        T_Qor_UserData pNotifyUserData,
                                        T_Qor_EventNotifyResultFn fnNotifyResult) {
  Qor_EventLock lock(Qor_EventManagerServiceMutex());
  T_Qor_Status status = ServedRecord(hSubscription);
  if (Qor_IsFailure(status)) return status;
  const T_Qor_Int32 eState = hSubscription->eState;
  const bool bEnding =
      eState == e_Qor_EventSubscription_Unsubscribing || eState == e_Qor_EventSubscription_Ending;
  // Once the subscription is on its way out, a NOTIFY may go only with state 3, so SetNotifyState
  // must have been called with it first.
  if (bEnding && hSubscription->eNotifyState != 3)
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalArgument);
  if ((eState != e_Qor_EventSubscription_Established && !bEnding) || hSubscription->bRefreshPending)
    return QOR_EVENT_FAIL(e_Qor_Status_IllegalState);
  if (hSubscription->callbacks == nullptr)
    hSubscription->callbacks = std::make_unique<T_Qor_EventSubscriptionCallbacks>();
  // Only the notify pair is replaced; an existing callback record keeps its other entries.
  hSubscription->callbacks->fnNotifyResult = fnNotifyResult;
  hSubscription->callbacks->pNotifyUserData = pNotifyUserData;
  // A NOTIFY with state 3 moves the record to Ending, after which the check above lets nothing but
  // state 3 through. Reason 4 gives end cause 3, any other reason cause 1. A record already in
  // Ending keeps the cause it has.
  if (hSubscription->eNotifyState == 3 && eState != e_Qor_EventSubscription_Ending) {
    hSubscription->eState = e_Qor_EventSubscription_Ending;
    hSubscription->eEndCause = hSubscription->eNotifyReason == 4 ? 3 : 1;
  }
  const T_Qor_EventBody* pBody = hSubscription->eventBody.get();
  // A body without text counts as no body, and then the content type is withheld too, so the SIP
  // side gets both or neither.
  const bool bText = pBody != nullptr && pBody->text.has_value();
  const Qor_EventManagerCoreText text(bText ? &*pBody->text : nullptr);
  const Qor_EventManagerCoreText type(bText ? &pBody->sContentType : nullptr);
  status = Qor_EventManagerPutHeaders(hSubscription, false);
  if (Qor_IsSuccess(status))
    status =
        Qor_SipSubscriptionSetNotifyBody(hSubscription->hSipSubscription, text.Get(), type.Get());
  // The expiry travels as a signed number, so it is capped first: 3000000000 goes out as
  // 2147483647 and not as a negative value.
  if (Qor_IsSuccess(status))
    status = Qor_SipSubscriptionSendNotify(
        hSubscription->hSipSubscription, hSubscription->eNotifyState, hSubscription->eNotifyReason,
        static_cast<T_Qor_Int32>(
            std::min<T_Qor_UInt32>(hSubscription->uiNotifyExpires, 0x7FFFFFFF)));
  return Qor_IsSuccess(status) ? status : QOR_EVENT_FAIL(status);
}
