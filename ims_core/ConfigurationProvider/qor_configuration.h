// The configuration vocabulary of the IMS core. Every setting is a parameter
// with a numeric identifier (T_Qor_eConfigurationParams) whose name is also
// its key in "IMS_Config.ini"; each has a value rule (its validator), an
// optional factory default with a rights letter ("W", "H" or "R") and marks.
// Identifiers above 216 are aliases that read or write a part of another
// parameter. Values are 8-bit text. Failures are reported under module 143.
#ifndef QOR_CONFIGURATION_H
#define QOR_CONFIGURATION_H

#include "qor_trace.h"
#include "qor_types.h"

enum T_Qor_eConfigurationParams : T_Qor_UInt32 {
  e_Qor_Configuration_ProfileName = 0,
  e_Qor_Configuration_DMRVersion = 1,
  e_Qor_Configuration_DisplayName = 2,
  e_Qor_Configuration_SipPort = 3,
  e_Qor_Configuration_IETFModeEnabled = 4,
  e_Qor_Configuration_PocPrivacy = 5,
  e_Qor_Configuration_PocMaoSupported = 6,
  e_Qor_Configuration_PocPreSessionCount = 7,
  e_Qor_Configuration_PocPreSessionInactive = 8,
  e_Qor_Configuration_DefaultSession = 9,
  e_Qor_Configuration_LoggerLevel = 10,
  e_Qor_Configuration_FramesPerRtpPacket = 11,
  e_Qor_Configuration_ImServiceEnabled = 12,
  e_Qor_Configuration_ImMaxMessageSize = 13,
  e_Qor_Configuration_ImProviderAutoStore = 14,
  e_Qor_Configuration_ImWarnSF = 15,
  e_Qor_Configuration_GlmsDefaultList = 16,
  e_Qor_Configuration_GlmsDefaultListUri = 17,
  e_Qor_Configuration_GlmsGLUriTemplate = 18,
  e_Qor_Configuration_GlmsCLUriTemplate = 19,
  e_Qor_Configuration_AutoShutDown = 20,
  e_Qor_Configuration_PsStatusIcon = 21,
  e_Qor_Configuration_PocIsbFlag = 22,
  e_Qor_Configuration_MaxTalkburstsHistory = 23,
  e_Qor_Configuration_PocIabFlag = 24,
  e_Qor_Configuration_PocSssFlag = 25,
  e_Qor_Configuration_PocAutoAnswerFlag = 26,
  e_Qor_Configuration_PsThrottle = 27,
  e_Qor_Configuration_PsServerCapability = 28,
  e_Qor_Configuration_PsPoCWillingness = 29,
  e_Qor_Configuration_PsIMWillingness = 30,
  e_Qor_Configuration_PsOverridingWillingness = 31,
  e_Qor_Configuration_PsMood = 32,
  e_Qor_Configuration_PsNote = 33,
  e_Qor_Configuration_PsActivities = 34,
  e_Qor_Configuration_PsLocations = 35,
  e_Qor_Configuration_PsCountry = 36,
  e_Qor_Configuration_PsRegion = 37,
  e_Qor_Configuration_PsCity = 38,
  e_Qor_Configuration_PsStreet = 39,
  e_Qor_Configuration_PsHouseNumber = 40,
  e_Qor_Configuration_PsAdditionalInfo = 41,
  e_Qor_Configuration_PsMaxNumberOfSubs = 42,
  e_Qor_Configuration_PsMaxNumberOfSubsInList = 43,
  e_Qor_Configuration_TimeoutScale = 44,
  e_Qor_Configuration_DefaultHandsFree = 45,
  e_Qor_Configuration_AggressiveFloor = 46,
  e_Qor_Configuration_DefaultUser = 47,
  e_Qor_Configuration_HandsFree = 48,
  e_Qor_Configuration_Volume = 49,
  e_Qor_Configuration_Network = 50,
  e_Qor_Configuration_OutboundProxyName = 51,
  e_Qor_Configuration_OutboundProxyPort = 52,
  e_Qor_Configuration_OutboundProxyLooseRouter = 53,
  e_Qor_Configuration_SigComp = 54,
  e_Qor_Configuration_TalkBrstRelTmr = 55,
  e_Qor_Configuration_TalkBrstReqTmr = 56,
  e_Qor_Configuration_EndRtpMediaTmr = 57,
  e_Qor_Configuration_FloorQueuing = 58,
  e_Qor_Configuration_PocSimultSessionSupported = 59,
  e_Qor_Configuration_PocPreSessionSupported = 60,
  e_Qor_Configuration_XdmUserPassword = 61,
  e_Qor_Configuration_XdmPrivateId = 62,
  e_Qor_Configuration_XdmDummyServer = 63,
  e_Qor_Configuration_PrivateId = 64,
  e_Qor_Configuration_QoS = 65,
  e_Qor_Configuration_AuthenticationType = 66,
  e_Qor_Configuration_SipUserPassword = 67,
  e_Qor_Configuration_AdhocGroupRequest = 68,
  e_Qor_Configuration_MinSessionExpires = 69,
  e_Qor_Configuration_AutoLogin = 70,
  e_Qor_Configuration_SecondaryPdpContext = 71,
  e_Qor_Configuration_MaxAdhocGroupSize = 72,
  e_Qor_Configuration_PocServiceEnabled = 73,
  e_Qor_Configuration_GlmsServiceEnabled = 74,
  e_Qor_Configuration_GlmsServerUrl = 75,
  e_Qor_Configuration_PsServiceEnabled = 76,
  e_Qor_Configuration_Napid = 77,
  e_Qor_Configuration_MaxPocSessionCount = 78,
  e_Qor_Configuration_PocImplicitSubcription = 79,
  e_Qor_Configuration_CsiServiceEnabled = 80,
  e_Qor_Configuration_CsiRestrictOwnMsisdn = 81,
  e_Qor_Configuration_VsServiceEnabled = 82,
  e_Qor_Configuration_CsiAutoAccept = 83,
  e_Qor_Configuration_VsAutoAccept = 84,
  e_Qor_Configuration_CsiPmiNumber = 85,
  e_Qor_Configuration_CsiUcv = 86,
  e_Qor_Configuration_AutoCombineSessions = 87,
  e_Qor_Configuration_LocalCsiCapabilities = 88,
  e_Qor_Configuration_AutoReplyCapabilityQuery = 89,
  e_Qor_Configuration_AudioPort = 90,
  e_Qor_Configuration_CapabilityDetectionEnabled = 91,
  e_Qor_Configuration_VideoPort = 92,
  e_Qor_Configuration_MessagingPort = 93,
  e_Qor_Configuration_ApplicationPort = 94,
  e_Qor_Configuration_MaxSessionExpires = 95,
  e_Qor_Configuration_AutoLoginPuidList = 96,
  e_Qor_Configuration_RegTimerValue = 97,
  e_Qor_Configuration_IpSecIntegrityAlgorithm = 98,
  e_Qor_Configuration_IpSecEncryptionAlgorithm = 99,
  e_Qor_Configuration_HomeDomainName = 100,
  e_Qor_Configuration_SecAgreeSupportFlag = 101,
  e_Qor_Configuration_SubsTimerValue = 102,
  e_Qor_Configuration_ServerRel5Compliant = 103,
  e_Qor_Configuration_SipAudio = 104,
  e_Qor_Configuration_SipApplication = 105,
  e_Qor_Configuration_SipData = 106,
  e_Qor_Configuration_SipControl = 107,
  e_Qor_Configuration_SipVideo = 108,
  e_Qor_Configuration_SipText = 109,
  e_Qor_Configuration_SipAutomata = 110,
  e_Qor_Configuration_SipClass = 111,
  e_Qor_Configuration_SipDuplex = 112,
  e_Qor_Configuration_SipMobility = 113,
  e_Qor_Configuration_SipDescription = 114,
  e_Qor_Configuration_SipEvents = 115,
  e_Qor_Configuration_SipPriority = 116,
  e_Qor_Configuration_SipMethods = 117,
  e_Qor_Configuration_SipExtensions = 118,
  e_Qor_Configuration_SipSchemes = 119,
  e_Qor_Configuration_SipActor = 120,
  e_Qor_Configuration_SipIsfocus = 121,
  e_Qor_Configuration_WatcherInfoSubsEnabled = 122,
  e_Qor_Configuration_DeviceType = 123,
  e_Qor_Configuration_DefaultListSubsEnabled = 124,
  e_Qor_Configuration_ContactListEnabled = 125,
  e_Qor_Configuration_ResourceListEnabled = 126,
  e_Qor_Configuration_GroupUriUsageDocEnabled = 127,
  e_Qor_Configuration_PsRulesDocEnabled = 128,
  e_Qor_Configuration_PocUserAccessPolicyDocEnabled = 129,
  e_Qor_Configuration_PsMssgWillingness = 130,
  e_Qor_Configuration_PsPublishTimer = 131,
  e_Qor_Configuration_PsRefreshPublish = 132,
  e_Qor_Configuration_IncomingImIsbEnabled = 133,
  e_Qor_Configuration_IncomingImIpabEnabled = 134,
  e_Qor_Configuration_DeferredMsgDeliveryEnabled = 135,
  e_Qor_Configuration_ImVisibilityEnabled = 136,
  e_Qor_Configuration_PagerLargeModeConversationStorageEnabled = 137,
  e_Qor_Configuration_SessionModeConversationStorageEnabled = 138,
  e_Qor_Configuration_ImPrivacy = 139,
  e_Qor_Configuration_MaxAdhocImGroupSize = 140,
  e_Qor_Configuration_MaxMsgStorageLimit = 141,
  e_Qor_Configuration_ImLargePmmSupportOverMsrp = 142,
  e_Qor_Configuration_ImMaxMessageSizeLimitOverNonMsrp = 143,
  e_Qor_Configuration_MessagingUriListServiceUri = 144,
  e_Qor_Configuration_MessagingFileStorePath = 145,
  e_Qor_Configuration_ExploderUri = 146,
  e_Qor_Configuration_SimulMessagingSessionSupported = 147,
  e_Qor_Configuration_VendorSpecificOmaImInfo = 148,
  e_Qor_Configuration_MessagingConferenceUriTemplate = 149,
  e_Qor_Configuration_ImGSMAImageSharingEnabled = 150,
  e_Qor_Configuration_DeferredFunctionalityUri = 151,
  e_Qor_Configuration_ConvHistFuncUri = 152,
  e_Qor_Configuration_MNCLength = 153,
  e_Qor_Configuration_RegEventEnabled = 154,
  e_Qor_Configuration_NatKeepAliveTmr = 155,
  e_Qor_Configuration_CallForwarding = 156,
  e_Qor_Configuration_CallForwarding_Uid = 157,
  e_Qor_Configuration_AutoRedialEnabled = 158,
  e_Qor_ConfigurationPreferredIPCAN = 159,
  e_Qor_Configuration_ImsVoipEnabled = 160,
  e_Qor_Configuration_IetfVoipEnabled = 161,
  e_Qor_Configuration_ImsStunServer = 162,
  e_Qor_Configuration_ImsAltStunServer = 163,
  e_Qor_Configuration_ImsStunPort = 164,
  e_Qor_Configuration_ImsAltStunPort = 165,
  e_Qor_Configuration_VCC_ControlWord = 166,
  e_Qor_Configuration_VCC_VDN = 167,
  e_Qor_Configuration_VCC_VDI = 168,
  e_Qor_Configuration_VCCServiceEnabled = 169,
  e_Qor_Configuration_SipEtag = 170,
  e_Qor_Configuration_PsUntilDuration = 171,
  e_Qor_Configuration_GLMSRevokedRefreshInterval = 172,
  e_Qor_Configuration_GLMSRevokedMaxDuration = 173,
  e_Qor_Configuration_ImOnetoOneAutoAccept = 174,
  e_Qor_Configuration_IncomingFTSessionBarringEnabled = 175,
  e_Qor_Configuration_FileTransferStorePath = 176,
  e_Qor_Configuration_ImageShareStorePath = 177,
  e_Qor_Configuration_PsFavoriteLink = 178,
  e_Qor_Configuration_PsStatusIconPath = 179,
  e_Qor_Configuration_PsStatusIconResolution = 180,
  e_Qor_Configuration_PsStatusIconContentType = 181,
  e_Qor_Configuration_Chat_AdhocConference = 182,
  e_Qor_Configuration_PSAnonymousRuleEmptyTransformations = 183,
  e_Qor_Configuration_GlmsDeleteDocs = 184,
  e_Qor_Configuration_FileTransferMaxSize = 185,
  e_Qor_Configuration_FileTransferWarnSize = 186,
  e_Qor_Configuration_ImageShareMaxSize = 187,
  e_Qor_Configuration_ImageShareWarnSize = 188,
  e_Qor_Configuration_APNName = 189,
  e_Qor_Configuration_Authheader = 190,
  e_Qor_Configuration_UseSipUri = 191,
  e_Qor_Configuration_PhoneContextValue = 192,
  e_Qor_Configuration_PsPersistantPublish = 193,
  e_Qor_Configuration_VideoHorizontalMirror = 194,
  e_Qor_Configuration_VideoVerticalMirror = 195,
  e_Qor_Configuration_VideoRotation = 196,
  e_Qor_Configuration_VideoMaxResolution = 197,
  e_Qor_Configuration_VideoCodecs = 198,
  e_Qor_Configuration_AudioCodecs = 199,
  e_Qor_Configuration_GlmsServerHttpProxy = 200,
  e_Qor_Configuration_UDPSize = 201,
  e_Qor_Configuration_ImageShareEnabled = 202,
  e_Qor_Configuration_ChatEnabled = 203,
  e_Qor_Configuration_FileTransferEnabled = 204,
  e_Qor_Configuration_SoIPEnabled = 205,
  e_Qor_Configuration_HttpAuthParamsCachingEnabled = 206,
  e_Qor_Configuration_PsPermPresenceEnabled = 207,
  e_Qor_Configuration_CSIUseSipUri = 208,
  e_Qor_Configuration_VtEnabled = 209,
  e_Qor_Configuration_PsPartialPublishEnabled = 210,
  e_Qor_Configuration_PsPartialNotifyEnabled = 211,
  e_Qor_Configuration_CSICountryCode = 212,
  e_Qor_Configuration_MSRPLogsEnabled = 213,
  e_Qor_Configuration_ImMessagingMode = 214,
  e_Qor_Configuration_UserAgent = 215,
  e_Qor_Configuration_PVisitedNetworkHeader = 216,
  // Aliases: the feature text of a service parameter (after its first ";"),
  // the mode of the outbound proxy, the fields of the VCC control word.
  e_Qor_Configuration_IetfVoipFeatures = 217,
  e_Qor_Configuration_ImsVoipFeatures = 218,
  e_Qor_Configuration_ImServiceFeatures = 219,
  e_Qor_Configuration_PocServiceFeatures = 220,
  e_Qor_Configuration_GlmsServiceFeatures = 221,
  e_Qor_Configuration_PsServiceFeatures = 222,
  e_Qor_Configuration_CsiServiceFeatures = 223,
  e_Qor_Configuration_VsServiceFeatures = 224,
  e_Qor_Configuration_OutboundProxyMode = 225,
  e_Qor_Configuration_VCCServiceFeatures = 226,
  e_Qor_Configuration_VCC_Bit31 = 227,
  e_Qor_Configuration_VCC_Bit30 = 228,  // read and written inverted
  e_Qor_Configuration_VCC_Bit29 = 229,
  e_Qor_Configuration_VCC_Bit28 = 230,
  e_Qor_Configuration_VCC_Bit27 = 231,
  e_Qor_Configuration_VCC_Bit26 = 232,
  e_Qor_Configuration_VCC_Bits25To20 = 233,
  e_Qor_Configuration_VCC_Bits19To14 = 234,
  e_Qor_Configuration_VCC_Bits13To8 = 235,
  e_Qor_Configuration_VCC_Bits7To2 = 236,
  e_Qor_Configuration_VCC_Domain = 237,  // bits 1-0: "DUAL", "CS", "WLAN"
  e_Qor_Configuration_ImageShareFeatures = 238,
  e_Qor_Configuration_ChatFeatures = 239,
  e_Qor_Configuration_FileTransferFeatures = 240,
  e_Qor_Configuration_SoIPFeatures = 241,
  e_Qor_Configuration_VtFeatures = 242,
};
constexpr T_Qor_UInt32 kQorConfigurationParamCount = 217;  // identifiers 0 to 216
constexpr T_Qor_UInt32 kQorConfigurationIdCount = 243;     // with the aliases

// A value rule. hRights null: a written value, checked whole. hRights given:
// a loaded value whose "#" and rights letter at uiLength are split off into
// hRights (*piRightsFound = 2). 29 refuses the value; 22 for a suffix step
// on an empty value; 11 for a STATIC or ORDERED proxy without a host.
typedef T_Qor_Status (*T_Qor_ConfigurationValidator)(T_Qor_HString hValue, T_Qor_HString hRights,
                                                     T_Qor_Int32* piRightsFound,
                                                     T_Qor_UInt32 uiLength);

enum e_Qor_ConfigurationMark : T_Qor_UInt8 {
  e_Qor_ConfigurationMark_PerIdentity = 0x01,  // P: a value per public identity
  e_Qor_ConfigurationMark_Optional = 0x02,     // O: may be empty
  e_Qor_ConfigurationMark_Reload = 0x04,       // R: an outside change calls for a reload
  e_Qor_ConfigurationMark_Secret = 0x08,       // never traced; shown as "***"
};

// One read-only row of the parameter table.
struct T_Qor_ConfigurationDescriptor {
  const char* pName;  // the full name, the file key
  T_Qor_Int16 id;
  T_Qor_ConfigurationValidator validator;
  T_Qor_UInt8 uiMarks;   // e_Qor_ConfigurationMark bits
  const char* pDefault;  // factory default; null: no defaults row
  const char* pRights;   // rights letter of the defaults row; null without one
};

enum e_Qor_ConfigurationAliasPart : T_Qor_UInt8 {
  e_Qor_ConfigurationAliasPart_Feature,      // text after the first ";"
  e_Qor_ConfigurationAliasPart_Mode,         // text before the first ";"
  e_Qor_ConfigurationAliasPart_ControlWord,  // one field of the VCC control word
};

struct T_Qor_ConfigurationAlias {
  T_Qor_eConfigurationParams eAlias;
  T_Qor_eConfigurationParams eParam;  // the parameter whose part it is
  e_Qor_ConfigurationAliasPart ePart;
};

// The 217 rows in load order (not identifier order).
const T_Qor_ConfigurationDescriptor* Qor_ConfigurationGetDescriptors(T_Qor_UInt32* puiCount);
// The row of a parameter identifier; null for an alias or beyond.
const T_Qor_ConfigurationDescriptor* Qor_ConfigurationFindDescriptor(T_Qor_UInt32 eParam);
// What an alias identifier stands for; null for a parameter or beyond.
const T_Qor_ConfigurationAlias* Qor_ConfigurationFindAlias(T_Qor_UInt32 eAlias);
// 1 for the parameters whose values are secrets (passwords).
T_Qor_Bool Qor_ConfigurationIsSecret(T_Qor_UInt32 eParam);

// Runs the parameter's validator; a refusal is traced with the value ("***"
// for a secret). 20 for an identifier without a row.
T_Qor_Status Qor_ConfigurationValidate(T_Qor_UInt32 eParam, T_Qor_HString hValue,
                                       T_Qor_HString hRights, T_Qor_Int32* piRightsFound);
// Traces a parameter's value under the caller's numbers, "***" for a secret.
T_Qor_Status Qor_ConfigurationTraceValue(T_Qor_UInt8 level, T_Qor_UInt16 line,
                                         T_Qor_UInt16 function, T_Qor_UInt16 message,
                                         T_Qor_UInt32 eParam, T_Qor_HString hValue);

// The VCC control word (decimal text of e_Qor_Configuration_VCC_ControlWord)
// read and written field by field through aliases 227 to 237. A read of the
// domain field 3 succeeds and leaves hField as it was (*pbProduced = 0).
T_Qor_Status Qor_ConfigurationControlWordRead(T_Qor_HString hWord, T_Qor_UInt32 eAlias,
                                              T_Qor_HString hField, T_Qor_Bool* pbProduced);
// Changes one field of hWord in place; 22 for a 6-bit field outside 1 to 62.
T_Qor_Status Qor_ConfigurationControlWordWrite(T_Qor_HString hWord, T_Qor_UInt32 eAlias,
                                               T_Qor_HString hValue);

// The validators of the kinds without rule data.
T_Qor_Status Qor_ConfigurationValidateYesNo(T_Qor_HString hValue, T_Qor_HString hRights,
                                            T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength);
T_Qor_Status Qor_ConfigurationValidateText(T_Qor_HString hValue, T_Qor_HString hRights,
                                           T_Qor_Int32* piRightsFound,
                                           T_Qor_UInt32 uiLength);  // no control or 8-bit chars
T_Qor_Status Qor_ConfigurationValidateUri(T_Qor_HString hValue, T_Qor_HString hRights,
                                          T_Qor_Int32* piRightsFound,
                                          T_Qor_UInt32 uiLength);  // SIP or TEL URI, " ", "NONE"
T_Qor_Status Qor_ConfigurationValidateHttpUrl(T_Qor_HString hValue, T_Qor_HString hRights,
                                              T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength);
T_Qor_Status Qor_ConfigurationValidateStunServer(T_Qor_HString hValue, T_Qor_HString hRights,
                                                 T_Qor_Int32* piRightsFound,
                                                 T_Qor_UInt32 uiLength);  // "NONE" empties
T_Qor_Status Qor_ConfigurationValidateProxy(T_Qor_HString hValue, T_Qor_HString hRights,
                                            T_Qor_Int32* piRightsFound,
                                            T_Qor_UInt32 uiLength);  // mode;host
T_Qor_Status Qor_ConfigurationValidateService(T_Qor_HString hValue, T_Qor_HString hRights,
                                              T_Qor_Int32* piRightsFound,
                                              T_Qor_UInt32 uiLength);  // flag;features;
T_Qor_Status Qor_ConfigurationValidateGroupUri(T_Qor_HString hValue, T_Qor_HString hRights,
                                               T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength);
T_Qor_Status Qor_ConfigurationValidateAnyText(T_Qor_HString hValue, T_Qor_HString hRights,
                                              T_Qor_Int32* piRightsFound, T_Qor_UInt32 uiLength);

#endif
