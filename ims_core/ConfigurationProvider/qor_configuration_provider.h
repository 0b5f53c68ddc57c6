// The configuration provider: the one process-wide holder of the IMS core's
// configuration. It loads the 217 parameters from the configuration store
// (with values derived from the SIM, factory defaults and the identity list
// of e_Qor_Configuration_AutoLoginPuidList), serves validated reads and
// writes by identifier for the profile "default" or one public identity,
// saves every accepted change and tells its listeners about it about 10 ms
// later on the timer worker thread. It runs under the component container's
// global recursive mutex, which it takes and never owns. Module 143.
#ifndef QOR_CONFIGURATION_PROVIDER_H
#define QOR_CONFIGURATION_PROVIDER_H

#include "qor_configuration.h"

typedef struct T_Qor_ConfigurationProviderRecord* T_Qor_ConfigurationProvider;

// A listener's callbacks, copied at registration. Slot 2 is called with the
// provider's mutex held, so it may read parameters.
struct T_Qor_ConfigurationListener {
  void (*pfnConfigurationReplaced)(T_Qor_UserData pUserData);  // never called by this system
  void (*pfnParamChanged)(T_Qor_UserData pUserData, T_Qor_eConfigurationParams eParam);
};

// The profile name that every request not for one public identity names.
constexpr const char* kQorConfigurationDefaultProfile = "default";

// Creates, publishes and loads the provider; 11 when one is started, 12
// without the container or its configuration store. A failed load is
// answered with its status and leaves the provider started (handle given).
T_Qor_Status Qor_ConfigurationStart(T_Qor_ConfigurationProvider* phConfigPvdr);
// Unpublishes and frees the provider and clears the handle.
void Qor_ConfigurationStop(T_Qor_ConfigurationProvider* phConfigPvdr);

// Whether the start-up load took the values from the store's backup,
// because the live file could not be read whole: the change saved last
// may be missing from what is in use.
T_Qor_Bool Qor_ConfigurationLoadedFromBackup(T_Qor_ConfigurationProvider hConfigPvdr);

// Registers a listener: 10 with a new id; 12 not the started provider; 18 null record or id.
T_Qor_Status Qor_ConfigurationAddListener(T_Qor_ConfigurationProvider hConfigPvdr,
                                          const T_Qor_ConfigurationListener* pListener,
                                          T_Qor_UserData pUserData, T_Qor_UInt16* puiListenerId);
// Removes a listener; 22 for an unknown id.
T_Qor_Status Qor_ConfigurationRemoveListener(T_Qor_ConfigurationProvider hConfigPvdr,
                                             T_Qor_UInt16 uiListenerId);
// Assigns a named value to hValue; 30 when none has the name (the list is never filled).
T_Qor_Status Qor_ConfigurationGetNamedValue(T_Qor_ConfigurationProvider hConfigPvdr,
                                            const char* pName, T_Qor_HString hValue);

// The read of the service API: a new string with the value of eParam for the
// profile hPuid ("default" or a public identity). 30 for an identity on a
// parameter without per-identity values or an unset one, 28 for an identity
// read of an "H" parameter, 20 for an identifier it does not take. Aliases
// 227-237 answer a field of the VCC control word. A success without output
// string (*phValue null) is an alias whose feature part is absent.
T_Qor_Status Qor_ConfigurationGetParam(T_Qor_ConfigurationProvider hConfigPvdr, T_Qor_HString hPuid,
                                       T_Qor_UInt32 eParam, T_Qor_HString* phValue);
// The core's own read: as Get, without the rights check; also maps 51 to the
// proxy host and 225 to its mode; 96 read for "CreateVector" answers the
// stored identity form, for any other profile the identities joined by ",".
T_Qor_Status Qor_ConfigurationReadParam(T_Qor_ConfigurationProvider hConfigPvdr,
                                        T_Qor_HString hPuid, T_Qor_UInt32 eParam,
                                        T_Qor_HString* phValue);
// The validated write: stores, notifies the listeners, saves and exports
// the profile file. 10 also when unchanged; 29 for a refused value; 30 for
// an identity the provider does not know or a parameter without
// per-identity values; 14 while not ready.
T_Qor_Status Qor_ConfigurationSetParam(T_Qor_ConfigurationProvider hConfigPvdr, T_Qor_HString hPuid,
                                       T_Qor_UInt32 eParam, T_Qor_HString hValue);
// The write of the session manager: as Set, without the control-word aliases.
T_Qor_Status Qor_ConfigurationUpdateParam(T_Qor_ConfigurationProvider hConfigPvdr,
                                          T_Qor_HString hPuid, T_Qor_UInt32 eParam,
                                          T_Qor_HString hValue);
// A value for the profile "default" held for the rest of the run and never
// saved: live at once in hConfigPvdr (may be null) and in every provider
// started later in the process, while the file keeps no earlier value of
// it (a secret the user's secret store keeps). Not the identity list; a
// later Set of the parameter ends the hold. 29 for such a parameter or a
// value with "|", 14 while hConfigPvdr is not ready.
T_Qor_Status Qor_ConfigurationHoldParam(T_Qor_ConfigurationProvider hConfigPvdr,
                                        T_Qor_UInt32 eParam, T_Qor_HString hValue);

#endif
