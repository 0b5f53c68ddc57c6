// The RegProvider: registers the public identities of the ServiceManager's
// lines with the registrar, keeps one registration per identity, answers
// the core about registered identities and services, tells subscribers
// when identities are registered or lost, and holds the IMS AKA security
// agreement with its IPsec associations. One exists per process; every
// entry point takes the ServiceManager's mutex. Module 145.
#ifndef QOR_REG_PROVIDER_H
#define QOR_REG_PROVIDER_H

#include "qor_service_manager.h"
#include "qor_string.h"
#include "qor_types.h"

// fnCallback(pUserData, hPuid, hFeatureTags, status): the result of a
// registration request, exactly once per accepted request.
typedef void (*T_Qor_RegResultCallback)(T_Qor_UserData pUserData, T_Qor_HString hPuid,
                                        T_Qor_HString hFeatureTags, T_Qor_Status status);
// fnCallback(pUserData, hPuid, status): the result of a deregistration.
typedef void (*T_Qor_RegDeregResultCallback)(T_Qor_UserData pUserData, T_Qor_HString hPuid,
                                             T_Qor_Status status);

// ---- Life ---------------------------------------------------------------------
// Creates the provider on the ServiceManager's mutex (12 without a manager).
T_Qor_Status Qor_RegProviderCreate(T_Qor_RegProvider* phRegProvider);
// Frees every registration, queued request and the security agreement
// (nobody is called) and clears the handle.
void Qor_RegProviderDestroy(T_Qor_RegProvider* phRegProvider);
// Fills the ServiceManager's neighbour slots with the provider's queries
// and subscriptions.
void Qor_RegProviderFillNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours);
// How many live sessions use a line (the session manager's count); the
// emergency registration lapses once none does. Null: none ever.
typedef T_Qor_Status (*T_Qor_RegLineSessionCounter)(T_Qor_UInt8 ucLineIndex, T_Qor_UInt32* puiCount);
void Qor_RegProviderSetSessionCounter(T_Qor_RegLineSessionCounter fnCount);

// ---- Registering (10: the callback follows once; otherwise it never comes) ----
T_Qor_Status Qor_RegProviderRegisterPUID(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                         T_Qor_HString hFeatureTags,
                                         T_Qor_RegResultCallback fnCallback,
                                         T_Qor_UserData pUserData);
// The single emergency registration (14 while any registration exists;
// 11 on a plain SIP line), and its local release (10 when there is none).
T_Qor_Status Qor_RegProviderRegisterEmergencyPUID(T_Qor_RegProvider hRegProvider,
                                                  T_Qor_HString hPuid, T_Qor_HString hFeatureTags,
                                                  T_Qor_RegResultCallback fnCallback,
                                                  T_Qor_UserData pUserData);
T_Qor_Status Qor_RegProviderReleaseEmergencyRegistration(T_Qor_RegProvider hRegProvider,
                                                         T_Qor_UInt32 uiUnused);
// bSendDeregister 1 sends a de-REGISTER, 0 ends the registration locally.
T_Qor_Status Qor_RegProviderDeregisterPUID(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                           T_Qor_RegDeregResultCallback fnCallback,
                                           T_Qor_UserData pUserData, T_Qor_UInt8 bSendDeregister);

// ---- Queries (lists: Qor_Alloc'd arrays of new strings the caller frees) -------
T_Qor_Status Qor_RegProviderGetDefaultPUID(T_Qor_RegProvider hRegProvider, T_Qor_HString hPUID,
                                           T_Qor_HString* phDefaultPUID);
T_Qor_Status Qor_RegProviderGetAssociatedUris(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                              T_Qor_HString** pphList, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_RegProviderGetAssociatedPUIDs(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                               T_Qor_HString** pphList, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_RegProviderGetPUIDState(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                         T_Qor_Int32* peState);  // e_Qor_RegPuidState
T_Qor_Status Qor_RegProviderGetPUIDExpires(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                           T_Qor_UInt32* puiExpires);
T_Qor_Status Qor_RegProviderGetRegPUIDList(T_Qor_RegProvider hRegProvider,
                                           T_Qor_HString** pphRegisteredPUIDList,
                                           T_Qor_UInt32* puiRegisteredPUIDsCount);
T_Qor_Status Qor_RegProviderGetRegPUIDListForService(T_Qor_RegProvider hRegProvider,
                                                     T_Qor_UInt32 uiService, T_Qor_UInt32* puiCount,
                                                     T_Qor_HString** pphPUIDs);
T_Qor_Status Qor_RegProviderIsServiceRegistered(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                                T_Qor_UInt32 uiService, T_Qor_Bool* pbRegistered);
T_Qor_Status Qor_RegProviderGetRegisteredFeatureTags(T_Qor_RegProvider hRegProvider,
                                                     T_Qor_HString hPuid,
                                                     T_Qor_HString* phFeatureTags);
// Service flags (0x01 .. 0x10) of the feature tags named in a text.
T_Qor_Status Qor_RegProviderGetServiceFlags(T_Qor_RegProvider hRegProvider, T_Qor_HString hText,
                                            T_Qor_UInt32* puiFlags);

// ---- Subscribers (*puiSubsId 0: a new id; otherwise that entry is replaced) ----
T_Qor_Status Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent(
    T_Qor_RegProvider hRegProvider, T_Qor_HString hPUID, T_Qor_UInt32 uiServiceFlag,
    T_Qor_DeregistrationEvent fnCallback, T_Qor_UserData pUserData, T_Qor_UInt16* puiSubsId);
T_Qor_Status Qor_RegProviderUnSubcribePUIDAndServiceDeregistrationEvent(
    T_Qor_RegProvider hRegProvider, T_Qor_UInt16 uiSubsId);
T_Qor_Status Qor_RegProviderSubscribeIMSServiceRegistrationEvent(
    T_Qor_RegProvider hRegProvider, T_Qor_UInt32 uiServiceFlag,
    T_Qor_ServiceRegistrationEvent fnCallback, T_Qor_UserData pUserData, T_Qor_UInt16* puiSubsId);
T_Qor_Status Qor_RegProviderUnSubscribeIMSServiceRegistrationEvent(T_Qor_RegProvider hRegProvider,
                                                                   T_Qor_UInt16 uiSubsId);

#endif
