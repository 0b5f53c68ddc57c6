// The parameter table: one row per configuration parameter in load order,
// with its value rule, marks and factory default, and the alias table.
#include <array>

#include "qor_config_validators.h"
#include "qor_string.h"

using namespace qor_config;

namespace {

// The marks of a row are joined with |, and Qor_ConfigurationIsSecret tests one of them with &, so
// each mark needs a bit of its own. kP | kO is computed as an int; the braces of kParams accept it
// without a cast because it is a constant that fits the field.
constexpr T_Qor_UInt8 kP = e_Qor_ConfigurationMark_PerIdentity;
// Every row whose factory default is null carries this mark and has null rights as well. The
// reverse does not hold: ProfileName is marked kO and still has a default and rights. A new row
// without a default should keep to this pattern.
constexpr T_Qor_UInt8 kO = e_Qor_ConfigurationMark_Optional;
// The mark belongs to the row and does not follow from the value rule: ImServiceEnabled and
// CsiServiceEnabled share kService, yet only the first is marked kR. Choose it separately for each
// new row.
constexpr T_Qor_UInt8 kR = e_Qor_ConfigurationMark_Reload;
// This mark decides whether Qor_ConfigurationTraceValue writes a value or a placeholder. The two
// password rows, XdmUserPassword and SipUserPassword, carry it. A new parameter that holds a
// credential needs it too, since nothing else in the table keeps its value out of the trace.
constexpr T_Qor_UInt8 kS = e_Qor_ConfigurationMark_Secret;

// These short names hold plain function pointers with one common signature, so
// Qor_ConfigurationValidate can call any rule through the row without knowing which it is. Rules
// with limits are template instances instead, with the limits as arguments: TimeoutScale uses
// &ValidateNumber<50u, 400u>. Function addresses are constants, which lets kParams be constexpr
// and ready before any code runs.
constexpr T_Qor_ConfigurationValidator kYesNo = &Qor_ConfigurationValidateYesNo;
constexpr T_Qor_ConfigurationValidator kText = &Qor_ConfigurationValidateText;
// Besides the rows named as URIs, this rule also covers HomeDomainName and AutoLoginPuidList, so a
// change to the validator reaches a domain name and a list as well.
constexpr T_Qor_ConfigurationValidator kUri = &Qor_ConfigurationValidateUri;
constexpr T_Qor_ConfigurationValidator kHttpUrl = &Qor_ConfigurationValidateHttpUrl;
// The main and the alternative STUN server share this rule. Their ports are separate numeric rows,
// each with the standard STUN port 3478 as default, so this value and its port are validated
// independently.
constexpr T_Qor_ConfigurationValidator kStunServer = &Qor_ConfigurationValidateStunServer;
// Used by OutboundProxyName alone. The alias OutboundProxyMode refers to that same value, so a
// change to the accepted form affects readers of both identifiers.
constexpr T_Qor_ConfigurationValidator kProxy = &Qor_ConfigurationValidateProxy;
// Values under this rule can hold more than a switch: defaults appear as "NO" and as "NO;" or
// "YES;". Each row with this rule has exactly one alias of the kFeature part in kAliases, so a new
// service row needs a matching alias row.
constexpr T_Qor_ConfigurationValidator kService = &Qor_ConfigurationValidateService;
// Used by AdhocGroupRequest alone; the other URI rows go through kUri or kHttpUrl.
constexpr T_Qor_ConfigurationValidator kGroupUri = &Qor_ConfigurationValidateGroupUri;
// Used by the two codec lists, VideoCodecs and AudioCodecs, whose defaults end in a semicolon:
// "H263-2000;" and "AMR;". It is a different function from the one behind kText, so the two names
// are not interchangeable.
constexpr T_Qor_ConfigurationValidator kAnyText = &Qor_ConfigurationValidateAnyText;

// The deferred-messaging server until the operator's is configured; the
// reserved ".invalid" domain never resolves, so nothing leaves by accident.
constexpr const char* kDeferredServerUri = "sip:deferred@ims.invalid";

// name, identifier, value rule, marks, factory default (null: none), rights.
// A fresh configuration holds only an account: switches without a value read
// as off ("NO", an empty text, a 0 s keep-alive), and a server is taken to
// follow Release 5 until told otherwise.
constexpr T_Qor_ConfigurationDescriptor kParams[] = {
    {"e_Qor_Configuration_ProfileName", 0, kText, kO, "IMS_Config.ini", "W"},
    {"e_Qor_Configuration_DMRVersion", 1, kText, kO, "", "H"},
    {"e_Qor_Configuration_DisplayName", 2, kText, kP | kO, "", "W"},
    {"e_Qor_Configuration_IETFModeEnabled", 4, kYesNo, 0, "NO", "W"},
    {"e_Qor_Configuration_PocPrivacy", 5, kYesNo, kP | kO, "NO", "W"},
    {"e_Qor_Configuration_PocMaoSupported", 6, kYesNo, kP | kO, "NO", "H"},
    {"e_Qor_Configuration_PocPreSessionCount", 7, &ValidateNumber<0u, 4294967295u>, kP | kO | kR,
     "0", "W"},
    {"e_Qor_Configuration_PocPreSessionInactive", 8, kYesNo, kP | kO, "NO", "W"},
    {"e_Qor_Configuration_PocSimultSessionSupported", 59, &ValidateNumber<0u, 10u>, kO, "NO", "H"},
    {"e_Qor_Configuration_PocPreSessionSupported", 60, kYesNo, kP | kO, "NO", "H"},
    {"e_Qor_Configuration_DefaultSession", 9, kText, kP | kO, "", "W"},
    {"e_Qor_Configuration_MaxTalkburstsHistory", 23, &ValidateNumber<2u, 30u>, kP, "10", "W"},
    {"e_Qor_Configuration_LoggerLevel", 10, &ValidateEnum<kEnumZeroToTen>, 0, "1", "H"},
    {"e_Qor_Configuration_FramesPerRtpPacket", 11, &ValidateNumber<0u, 20u>, 0, "10", "H"},
    {"e_Qor_Configuration_ImServiceEnabled", 12, kService, kR, "NO;", "W"},
    {"e_Qor_Configuration_ImMaxMessageSize", 13, &ValidateNumber<0u, 4294967295u>, 0, "0", "H"},
    {"e_Qor_Configuration_ImProviderAutoStore", 14, kYesNo, 0, "NO", "W"},
    {"e_Qor_Configuration_ImWarnSF", 15, kYesNo, 0, "NO", "W"},
    {"e_Qor_Configuration_XdmDummyServer", 63, kYesNo, kR, "YES", "W"},
    {"e_Qor_Configuration_GlmsDefaultList", 16, kText, kO, "DEFAULT", "H"},
    {"e_Qor_Configuration_GlmsDefaultListUri", 17, kText, kP | kO, "", "H"},
    {"e_Qor_Configuration_GlmsGLUriTemplate", 18, kText, kO, "", "H"},
    {"e_Qor_Configuration_GlmsCLUriTemplate", 19, kText, kO, "", "H"},
    {"e_Qor_Configuration_PsStatusIcon", 21, kText, kP | kO, "", "H"},
    {"e_Qor_Configuration_PocIsbFlag", 22, &ValidateEnum<kEnumZeroOne>, kP | kO, "0", "H"},
    {"e_Qor_Configuration_PocIabFlag", 24, &ValidateEnum<kEnumZeroOne>, kP | kO, "0", "H"},
    {"e_Qor_Configuration_PocAutoAnswerFlag", 26, &ValidateEnum<kEnumZeroOne>, kP | kO, "0", "H"},
    {"e_Qor_Configuration_PocSssFlag", 25, &ValidateNumber<0u, 5u>, kP | kO, "0", "H"},
    {"e_Qor_Configuration_PsThrottle", 27, &ValidateNumber<0u, 4294967295u>, kO, "0", "H"},
    {"e_Qor_Configuration_PsServerCapability", 28, &ValidateEnum<kEnumZeroToSeven>, kO, "0", "H"},
    {"e_Qor_Configuration_PsPoCWillingness", 29, &ValidateEnum<kEnumZeroToTwo>, kP | kO, "0", "H"},
    {"e_Qor_Configuration_PsIMWillingness", 30, &ValidateEnum<kEnumZeroToTwo>, kP | kO, "0", "H"},
    {"e_Qor_Configuration_PsOverridingWillingness", 31, &ValidateEnum<kEnumZeroToTwo>, kP | kO, "0",
     "H"},
    {"e_Qor_Configuration_PsMood", 32, &ValidateNumber<0u, 59u>, kP | kO, "0", "H"},
    {"e_Qor_Configuration_PsNote", 33, kText, kP | kO, "", "H"},
    {"e_Qor_Configuration_PsFavoriteLink", 178, kText, kP | kO, "", "W"},
    {"e_Qor_Configuration_PsActivities", 34, &ValidateNumber<0u, 4294967295u>, kP | kO, "0", "H"},
    {"e_Qor_Configuration_PsLocations", 35, kText, kP | kO, "0", "H"},
    {"e_Qor_Configuration_PsCountry", 36, kText, kP | kO, "", "H"},
    {"e_Qor_Configuration_PsRegion", 37, kText, kP | kO, "", "H"},
    {"e_Qor_Configuration_PsCity", 38, kText, kP | kO, "", "H"},
    {"e_Qor_Configuration_PsStreet", 39, kText, kP | kO, "", "H"},
    {"e_Qor_Configuration_PsHouseNumber", 40, kText, kP | kO, "", "H"},
    {"e_Qor_Configuration_PsAdditionalInfo", 41, kText, kP | kO, "", "H"},
    {"e_Qor_Configuration_PsMaxNumberOfSubs", 42, &ValidateNumber<0u, 4294967295u>, kO, "0", "H"},
    {"e_Qor_Configuration_PsMaxNumberOfSubsInList", 43, &ValidateNumber<0u, 4294967295u>, kO, "0",
     "H"},
    {"e_Qor_Configuration_TimeoutScale", 44, &ValidateNumber<50u, 400u>, 0, "100", "H"},
    {"e_Qor_Configuration_DefaultHandsFree", 45, kYesNo, 0, "NO", "W"},
    {"e_Qor_Configuration_AggressiveFloor", 46, kYesNo, 0, "NO", "W"},
    {"e_Qor_Configuration_DefaultUser", 47, kText, kP | kO, "", "W"},
    {"e_Qor_Configuration_HandsFree", 48, kYesNo, 0, "NO", "H"},
    {"e_Qor_Configuration_Volume", 49, &ValidateNumber<0u, 100u>, 0, "50", "H"},
    {"e_Qor_Configuration_QoS", 65, &ValidateEnum<kEnumQos>, 0, "STREAMING", "H"},
    {"e_Qor_Configuration_AdhocGroupRequest", 68, kGroupUri, kP | kO, "", "W"},
    {"e_Qor_Configuration_AutoLogin", 70, &ValidateEnum<kEnumAutoLogin>, 0, "NEVER", "W"},
    {"e_Qor_Configuration_SecondaryPdpContext", 71, kYesNo, 0, "NO", "W"},
    {"e_Qor_Configuration_MaxAdhocGroupSize", 72, &ValidateNumber<0u, 50u>, 0, "50", "W"},
    {"e_Qor_Configuration_PocServiceEnabled", 73, kService, kR, "NO;", "W"},
    {"e_Qor_Configuration_GlmsServiceEnabled", 74, kService, kR, "NO", "W"},
    {"e_Qor_Configuration_GlmsServerUrl", 75, kHttpUrl, kO | kR, "", "W"},
    {"e_Qor_Configuration_PsServiceEnabled", 76, kService, kR, "NO", "W"},
    {"e_Qor_Configuration_Napid", 77, kText, kR, "IMS-NAP", "H"},
    {"e_Qor_Configuration_OutboundProxyName", 51, kProxy, kR, "", "W"},
    {"e_Qor_Configuration_OutboundProxyPort", 52, &ValidateNumber<0u, 65535u>, kR, "", "W"},
    {"e_Qor_Configuration_OutboundProxyLooseRouter", 53, kYesNo, kR, "NO", "H"},
    {"e_Qor_Configuration_SigComp", 54, kYesNo, kR, "NO", "H"},
    {"e_Qor_Configuration_TalkBrstRelTmr", 55, &ValidateNumber<0u, 4294967295u>, kO, "1000", "H"},
    {"e_Qor_Configuration_TalkBrstReqTmr", 56, &ValidateNumber<0u, 4294967295u>, kO, "1000", "H"},
    {"e_Qor_Configuration_EndRtpMediaTmr", 57, &ValidateNumber<0u, 4294967295u>, kO, "6000", "H"},
    {"e_Qor_Configuration_FloorQueuing", 58, kYesNo, kO, "NO", "W"},
    {"e_Qor_Configuration_MaxPocSessionCount", 78, &ValidateNumber<0u, 5u>, kO, "5", "H"},
    {"e_Qor_Configuration_PocImplicitSubcription", 79, kYesNo, kP | kO, "YES", "W"},
    {"e_Qor_Configuration_CsiServiceEnabled", 80, kService, kO, "YES;", "W"},
    {"e_Qor_Configuration_VsServiceEnabled", 82, kService, kO, "NO;", "W"},
    {"e_Qor_Configuration_CsiAutoAccept", 83, kYesNo, kO, "YES", "W"},
    {"e_Qor_Configuration_VsAutoAccept", 84, kYesNo, kO, "YES", "W"},
    {"e_Qor_Configuration_ImOnetoOneAutoAccept", 174, kYesNo, kO, "YES", "W"},
    {"e_Qor_Configuration_Chat_AdhocConference", 182, kYesNo, kO, "YES", "W"},
    {"e_Qor_Configuration_CsiPmiNumber", 85, &ValidateNumber<0u, 65535u>, kO, "", "W"},
    {"e_Qor_Configuration_CsiUcv", 86, &ValidateNumber<0u, 255u>, kO, "", "W"},
    {"e_Qor_Configuration_AutoCombineSessions", 87, kYesNo, 0, "YES", "H"},
    {"e_Qor_Configuration_LocalCsiCapabilities", 88, &ValidateNumber<0u, 4294967295u>, 0, "0", "H"},
    {"e_Qor_Configuration_AutoReplyCapabilityQuery", 89, kYesNo, 0, "YES", "W"},
    // First and last RTP port of the voice media: a hundred RTP/RTCP pairs,
    // so that calls of other programs on the host find theirs beside ours.
    {"e_Qor_Configuration_AudioPort", 90, &ValidateNumber<0u, 65535u>, 0, "6000,6199", "H"},
    {"e_Qor_Configuration_VideoPort", 92, &ValidateNumber<0u, 65535u>, 0, "7001", "H"},
    {"e_Qor_Configuration_MessagingPort", 93, &ValidateNumber<0u, 65535u>, 0, "8001", "H"},
    {"e_Qor_Configuration_ApplicationPort", 94, &ValidateNumber<0u, 65535u>, 0, "9001", "H"},
    {"e_Qor_Configuration_SecAgreeSupportFlag", 101, kYesNo, kO, "YES", "H"},
    {"e_Qor_Configuration_RegTimerValue", 97, &ValidateNumber<0u, 4294967295u>, 0, "3600", "W"},
    {"e_Qor_Configuration_SubsTimerValue", 102, &ValidateNumber<0u, 4294967295u>, 0, "3600", "W"},
    {"e_Qor_Configuration_IpSecIntegrityAlgorithm", 98, &ValidateEnum<kEnumIntegrity>, 0,
     "HMAC-MD5-96", "W"},
    {"e_Qor_Configuration_IpSecEncryptionAlgorithm", 99, &ValidateEnum<kEnumEncryption>, 0,
     "DES-EDE3-CBC", "W"},
    {"e_Qor_Configuration_MinSessionExpires", 69, &ValidateNumber<90u, 4294967295u>, 0, "90", "W"},
    {"e_Qor_Configuration_MaxSessionExpires", 95, &ValidateNumber<1800u, 4294967295u>, 0, "1800",
     "W"},
    {"e_Qor_Configuration_ServerRel5Compliant", 103, kYesNo, 0, "YES", "W"},
    {"e_Qor_Configuration_SipAudio", 104, &ValidateEnum<kEnumYesNoNone>, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_SipApplication", 105, &ValidateEnum<kEnumYesNoNone>, kP | kO, nullptr,
     nullptr},
    {"e_Qor_Configuration_SipData", 106, &ValidateEnum<kEnumYesNoNone>, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_SipControl", 107, &ValidateEnum<kEnumYesNoNone>, kP | kO, nullptr,
     nullptr},
    {"e_Qor_Configuration_SipVideo", 108, &ValidateEnum<kEnumYesNoNone>, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_SipText", 109, &ValidateEnum<kEnumYesNoNone>, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_SipAutomata", 110, &ValidateEnum<kEnumYesNoNone>, kP | kO, nullptr,
     nullptr},
    {"e_Qor_Configuration_SipClass", 111, &ValidateEnum<kEnumClass>, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_SipDuplex", 112, &ValidateEnum<kEnumDuplex>, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_SipMobility", 113, &ValidateEnum<kEnumMobility>, kP | kO, nullptr,
     nullptr},
    {"e_Qor_Configuration_SipDescription", 114, kText, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_SipEvents", 115, &ValidateEnum<kEnumEvents>, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_SipPriority", 116, &ValidateEnum<kEnumPriority>, kP | kO, nullptr,
     nullptr},
    {"e_Qor_Configuration_SipMethods", 117, &ValidateEnum<kEnumMethods>, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_SipExtensions", 118, &ValidateEnum<kEnumExtensions>, kP | kO, nullptr,
     nullptr},
    {"e_Qor_Configuration_SipSchemes", 119, &ValidateEnum<kEnumSchemes>, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_SipActor", 120, &ValidateEnum<kEnumActor>, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_SipIsfocus", 121, &ValidateEnum<kEnumYesNoNone>, kP | kO, nullptr,
     nullptr},
    {"e_Qor_Configuration_AutoShutDown", 20, kYesNo, kO, "NO", "W"},
    {"e_Qor_Configuration_CapabilityDetectionEnabled", 91, kYesNo, kO, "YES", "H"},
    {"e_Qor_Configuration_CsiRestrictOwnMsisdn", 81, kYesNo, 0, "NO", "W"},
    {"e_Qor_Configuration_WatcherInfoSubsEnabled", 122, kYesNo, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_DeviceType", 123, &ValidateEnum<kEnumDeviceType>, 0, "MOBILE", "H"},
    {"e_Qor_Configuration_DefaultListSubsEnabled", 124, kYesNo, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_ContactListEnabled", 125, kYesNo, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_ResourceListEnabled", 126, kYesNo, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_GroupUriUsageDocEnabled", 127, kYesNo, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_PsRulesDocEnabled", 128, kYesNo, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_PocUserAccessPolicyDocEnabled", 129, kYesNo, kP | kO, nullptr, nullptr},
    {"e_Qor_Configuration_PsMssgWillingness", 130, &ValidateEnum<kEnumZeroToTwo>, kP | kO, nullptr,
     nullptr},
    {"e_Qor_Configuration_PsPublishTimer", 131, &ValidateNumber<450u, 4294967295u>, kO, "", "W"},
    {"e_Qor_Configuration_PsRefreshPublish", 132, kYesNo, kO, "NO", "W"},
    {"e_Qor_Configuration_IncomingImIsbEnabled", 133, &ValidateEnum<kEnumZeroOne>, kP, "0", "H"},
    {"e_Qor_Configuration_IncomingFTSessionBarringEnabled", 175, &ValidateEnum<kEnumZeroOne>, kP,
     "0", "H"},
    {"e_Qor_Configuration_IncomingImIpabEnabled", 134, &ValidateEnum<kEnumZeroOne>, kP, "0", "H"},
    {"e_Qor_Configuration_DeferredMsgDeliveryEnabled", 135, &ValidateEnum<kEnumZeroOne>, kP, "0",
     "H"},
    {"e_Qor_Configuration_ImVisibilityEnabled", 136, &ValidateEnum<kEnumZeroOne>, kP, "1", "H"},
    {"e_Qor_Configuration_SessionModeConversationStorageEnabled", 138, &ValidateEnum<kEnumZeroOne>,
     kP, "0", "H"},
    {"e_Qor_Configuration_PagerLargeModeConversationStorageEnabled", 137,
     &ValidateEnum<kEnumZeroOne>, kP, "0", "H"},
    {"e_Qor_Configuration_ImPrivacy", 139, &ValidateEnum<kEnumZeroOne>, 0, "1", "W"},
    {"e_Qor_Configuration_MaxAdhocImGroupSize", 140, &ValidateNumber<0u, 50u>, 0, "50", "R"},
    {"e_Qor_Configuration_MaxMsgStorageLimit", 141, &ValidateNumber<0u, 20u>, 0, "20", "H"},
    {"e_Qor_Configuration_MessagingUriListServiceUri", 144, kUri, kO | kR, "", "W"},
    {"e_Qor_Configuration_ExploderUri", 146, kUri, kO, "", "W"},
    {"e_Qor_Configuration_SimulMessagingSessionSupported", 147, kYesNo, 0, "YES", "R"},
    {"e_Qor_Configuration_VendorSpecificOmaImInfo", 148, kText, kO, nullptr, nullptr},
    {"e_Qor_Configuration_MessagingConferenceUriTemplate", 149, kText, 0, "", "R"},
    {"e_Qor_Configuration_ImGSMAImageSharingEnabled", 150, kYesNo, kR, "NO", "W"},
    {"e_Qor_Configuration_DeferredFunctionalityUri", 151, kUri, 0, kDeferredServerUri, "R"},
    {"e_Qor_Configuration_ConvHistFuncUri", 152, kUri, 0, "", "R"},
    {"e_Qor_Configuration_ImLargePmmSupportOverMsrp", 142, kYesNo, 0, "YES", "W"},
    {"e_Qor_Configuration_ImMaxMessageSizeLimitOverNonMsrp", 143, &ValidateNumber<0u, 4294967295u>,
     kO, "5000", "W"},
    {"e_Qor_Configuration_MessagingFileStorePath", 145, kText, 0, ".\\", "W"},
    {"e_Qor_Configuration_FileTransferStorePath", 176, kText, 0, ".\\", "W"},
    {"e_Qor_Configuration_ImageShareStorePath", 177, kText, 0, ".\\", "W"},
    {"e_Qor_Configuration_MNCLength", 153, &ValidateNumber<2u, 3u>, kO, nullptr, nullptr},
    {"e_Qor_Configuration_RegEventEnabled", 154, kYesNo, kO | kR, "NO", "W"},
    {"e_Qor_Configuration_NatKeepAliveTmr", 155, &ValidateNumber<0u, 60u>, kO | kR, "0", "W"},
    {"e_Qor_Configuration_CallForwarding", 156, kYesNo, kO, nullptr, nullptr},
    {"e_Qor_Configuration_CallForwarding_Uid", 157, kUri, kO, nullptr, nullptr},
    {"e_Qor_Configuration_AutoRedialEnabled", 158, kYesNo, kO, nullptr, nullptr},
    {"e_Qor_ConfigurationPreferredIPCAN", 159, &ValidateEnum<kEnumIpCan>, kO, nullptr, nullptr},
    // Voice calls are on for every account: a softphone whose calls are off
    // until a file is edited by hand neither places nor takes one.
    {"e_Qor_Configuration_ImsVoipEnabled", 160, kService, kO, "YES;", "W"},
    {"e_Qor_Configuration_IetfVoipEnabled", 161, kService, 0, "YES;", "W"},
    {"e_Qor_Configuration_ImsStunServer", 162, kStunServer, kO, "", "H"},
    {"e_Qor_Configuration_ImsAltStunServer", 163, kStunServer, kO, "", "H"},
    {"e_Qor_Configuration_ImsStunPort", 164, &ValidateNumber<0u, 65535u>, kO, "3478", "H"},
    {"e_Qor_Configuration_ImsAltStunPort", 165, &ValidateNumber<0u, 65535u>, kO, "3478", "H"},
    {"e_Qor_Configuration_VCC_ControlWord", 166, &ValidateNumber<0u, 4294967295u>, 0, "0", "W"},
    {"e_Qor_Configuration_VCC_VDN", 167, kText, kR, "", "W"},
    {"e_Qor_Configuration_VCC_VDI", 168, kUri, kR, "", "W"},
    {"e_Qor_Configuration_VCCServiceEnabled", 169, kService, kO, "NO", "W"},
    {"e_Qor_Configuration_SipEtag", 170, kText, kP, "", "W"},
    {"e_Qor_Configuration_PsUntilDuration", 171, &ValidateNumber<0u, 4294967295u>, kP | kO, "180",
     "H"},
    {"e_Qor_Configuration_GLMSRevokedRefreshInterval", 172, &ValidateNumber<0u, 4294967295u>, kO,
     "24", "H"},
    {"e_Qor_Configuration_GLMSRevokedMaxDuration", 173, &ValidateNumber<0u, 4294967295u>, kO, "48",
     "H"},
    {"e_Qor_Configuration_PsStatusIconPath", 179, kText, kP, ".\\", "W"},
    {"e_Qor_Configuration_PsStatusIconContentType", 181, kText, kP, "", "W"},
    {"e_Qor_Configuration_PsStatusIconResolution", 180, kText, kP, "", "W"},
    {"e_Qor_Configuration_PSAnonymousRuleEmptyTransformations", 183, kYesNo, 0, "NO", "H"},
    {"e_Qor_Configuration_FileTransferMaxSize", 185, &ValidateNumber<0u, 4294967295u>, 0, "0", "H"},
    {"e_Qor_Configuration_FileTransferWarnSize", 186, &ValidateNumber<0u, 4294967295u>, 0, "0",
     "H"},
    {"e_Qor_Configuration_ImageShareMaxSize", 187, &ValidateNumber<0u, 4294967295u>, 0, "0", "H"},
    {"e_Qor_Configuration_ImageShareWarnSize", 188, &ValidateNumber<0u, 4294967295u>, 0, "0", "H"},
    {"e_Qor_Configuration_APNName", 189, kText, 0, "", "H"},
    {"e_Qor_Configuration_GlmsDeleteDocs", 184, kText, 0, "", "H"},
    {"e_Qor_Configuration_Authheader", 190, &ValidateEnum<kEnumAuthHeader>, 0, "NONE", "H"},
    {"e_Qor_Configuration_UseSipUri", 191, &ValidateEnum<kEnumYesNoNone>, 0, "YES", "W"},
    {"e_Qor_Configuration_PhoneContextValue", 192, kText, 0, "", "W"},
    {"e_Qor_Configuration_PsPersistantPublish", 193, kYesNo, 0, "NO", "H"},
    {"e_Qor_Configuration_VideoHorizontalMirror", 194, kYesNo, 0, "NO", "H"},
    {"e_Qor_Configuration_VideoVerticalMirror", 195, kYesNo, 0, "NO", "H"},
    {"e_Qor_Configuration_VideoRotation", 196, &ValidateEnum<kEnumRotation>, 0, "0", "H"},
    {"e_Qor_Configuration_VideoMaxResolution", 197, &ValidateEnum<kEnumVideoResolution>, 0, "QCIF",
     "H"},
    {"e_Qor_Configuration_VideoCodecs", 198, kAnyText, 0, "H263-2000;", "H"},
    {"e_Qor_Configuration_AudioCodecs", 199, kAnyText, 0, "AMR;", "H"},
    {"e_Qor_Configuration_GlmsServerHttpProxy", 200, kText, kO | kR, "DEFAULT", "W"},
    {"e_Qor_Configuration_UDPSize", 201, kText, 0, "1300", "H"},
    {"e_Qor_Configuration_HttpAuthParamsCachingEnabled", 206, kYesNo, 0, "NO", "H"},
    {"e_Qor_Configuration_PsPermPresenceEnabled", 207, kYesNo, 0, "NO", "H"},
    {"e_Qor_Configuration_ImageShareEnabled", 202, kService, kO, "NO;", "W"},
    {"e_Qor_Configuration_ChatEnabled", 203, kService, kO, "NO", "W"},
    {"e_Qor_Configuration_FileTransferEnabled", 204, kService, kO, "NO", "W"},
    {"e_Qor_Configuration_SoIPEnabled", 205, kService, kO, "NO", "W"},
    {"e_Qor_Configuration_SipPort", 3, &ValidateNumber<0u, 65535u>, kR, "5060", "H"},
    {"e_Qor_Configuration_XdmUserPassword", 61, kText, kP | kR | kS, "", "W"},
    {"e_Qor_Configuration_XdmPrivateId", 62, kText, kP | kR, "", "W"},
    {"e_Qor_Configuration_Network", 50, &ValidateEnum<kEnumZeroToThree>, 0, "1", "H"},
    {"e_Qor_Configuration_AuthenticationType", 66, &ValidateEnum<kEnumAuthenticationType>, kR,
     "DIGEST", "W"},
    {"e_Qor_Configuration_ImMessagingMode", 214, &ValidateEnum<kEnumMessagingMode>, 0, "SESSION",
     "W"},
    {"e_Qor_Configuration_SipUserPassword", 67, kText, kP | kR | kS, "", "W"},
    {"e_Qor_Configuration_PrivateId", 64, kText, kR, "", "W"},
    {"e_Qor_Configuration_UserAgent", 215, kText, kR, "", "W"},
    {"e_Qor_Configuration_PVisitedNetworkHeader", 216, kText, kR, "", "W"},
    {"e_Qor_Configuration_HomeDomainName", 100, kUri, kR, "", "W"},
    {"e_Qor_Configuration_PsPartialPublishEnabled", 210, kYesNo, 0, "NO", "H"},
    {"e_Qor_Configuration_PsPartialNotifyEnabled", 211, kYesNo, 0, "NO", "H"},
    {"e_Qor_Configuration_CSIUseSipUri", 208, &ValidateEnum<kEnumYesNoNone>, 0, "NO", "W"},
    {"e_Qor_Configuration_VtEnabled", 209, kService, kO, "NO;", "W"},
    {"e_Qor_Configuration_CSICountryCode", 212, kText, kO, "", "H"},
    {"e_Qor_Configuration_MSRPLogsEnabled", 213, kYesNo, kO, "NO", "H"},
    {"e_Qor_Configuration_AutoLoginPuidList", 96, kUri, 0, "", "R"},
};
// A forgotten or surplus row stops the build here. The check counts rows but does not compare
// identifiers, so each new row must also take an unused one. The identifiers now run from 0 to 216
// without a gap, in a different order from the rows; using one twice would leave another without a
// row in RowIndex.
static_assert(std::size(kParams) == kQorConfigurationParamCount);

// An alias has no value of its own: it names a parameter and the part of that parameter's value it
// stands for. There are three kinds of part; the third, Mode, occurs in one row and is written out
// there.
constexpr auto kFeature = e_Qor_ConfigurationAliasPart_Feature;
// Eleven aliases share the single value of VCC_ControlWord. Their rows differ only in the alias
// identifier, so code that works on this part has to look at the identifier as well to know which
// piece is meant.
constexpr auto kControlWord = e_Qor_ConfigurationAliasPart_ControlWord;

// Each row gives the alias identifier, the parameter that holds the value and the part concerned.
// The order of the rows matters: Qor_ConfigurationFindAlias picks a row by position and does not
// compare the identifier stored in it. Rows must therefore follow the numbering of the alias
// identifiers, which begins right after the last parameter. A row inserted out of turn would shift
// the answers for those behind it.
constexpr T_Qor_ConfigurationAlias kAliases[] = {
    {e_Qor_Configuration_IetfVoipFeatures, e_Qor_Configuration_IetfVoipEnabled, kFeature},
    {e_Qor_Configuration_ImsVoipFeatures, e_Qor_Configuration_ImsVoipEnabled, kFeature},
    {e_Qor_Configuration_ImServiceFeatures, e_Qor_Configuration_ImServiceEnabled, kFeature},
    {e_Qor_Configuration_PocServiceFeatures, e_Qor_Configuration_PocServiceEnabled, kFeature},
    {e_Qor_Configuration_GlmsServiceFeatures, e_Qor_Configuration_GlmsServiceEnabled, kFeature},
    {e_Qor_Configuration_PsServiceFeatures, e_Qor_Configuration_PsServiceEnabled, kFeature},
    {e_Qor_Configuration_CsiServiceFeatures, e_Qor_Configuration_CsiServiceEnabled, kFeature},
    {e_Qor_Configuration_VsServiceFeatures, e_Qor_Configuration_VsServiceEnabled, kFeature},
    {e_Qor_Configuration_OutboundProxyMode, e_Qor_Configuration_OutboundProxyName,
     e_Qor_ConfigurationAliasPart_Mode},
    {e_Qor_Configuration_VCCServiceFeatures, e_Qor_Configuration_VCCServiceEnabled, kFeature},
    {e_Qor_Configuration_VCC_Bit31, e_Qor_Configuration_VCC_ControlWord, kControlWord},
    {e_Qor_Configuration_VCC_Bit30, e_Qor_Configuration_VCC_ControlWord, kControlWord},
    {e_Qor_Configuration_VCC_Bit29, e_Qor_Configuration_VCC_ControlWord, kControlWord},
    {e_Qor_Configuration_VCC_Bit28, e_Qor_Configuration_VCC_ControlWord, kControlWord},
    {e_Qor_Configuration_VCC_Bit27, e_Qor_Configuration_VCC_ControlWord, kControlWord},
    {e_Qor_Configuration_VCC_Bit26, e_Qor_Configuration_VCC_ControlWord, kControlWord},
    {e_Qor_Configuration_VCC_Bits25To20, e_Qor_Configuration_VCC_ControlWord, kControlWord},
    {e_Qor_Configuration_VCC_Bits19To14, e_Qor_Configuration_VCC_ControlWord, kControlWord},
    {e_Qor_Configuration_VCC_Bits13To8, e_Qor_Configuration_VCC_ControlWord, kControlWord},
    {e_Qor_Configuration_VCC_Bits7To2, e_Qor_Configuration_VCC_ControlWord, kControlWord},
    {e_Qor_Configuration_VCC_Domain, e_Qor_Configuration_VCC_ControlWord, kControlWord},
    {e_Qor_Configuration_ImageShareFeatures, e_Qor_Configuration_ImageShareEnabled, kFeature},
    {e_Qor_Configuration_ChatFeatures, e_Qor_Configuration_ChatEnabled, kFeature},
    {e_Qor_Configuration_FileTransferFeatures, e_Qor_Configuration_FileTransferEnabled, kFeature},
    {e_Qor_Configuration_SoIPFeatures, e_Qor_Configuration_SoIPEnabled, kFeature},
    {e_Qor_Configuration_VtFeatures, e_Qor_Configuration_VtEnabled, kFeature},
};
// Alias identifiers fill the range from the parameter count up to the identifier count, here 26
// values from 217 to 242. With equal sizes, the subtraction in Qor_ConfigurationFindAlias cannot
// go past the end of the table. The order of the rows is not checked here and has to be kept by
// hand.
static_assert(std::size(kAliases) == kQorConfigurationIdCount - kQorConfigurationParamCount);

// Row index of every identifier, built once from the table.
struct RowIndex {
  // The empty braces set every slot to null first, so an identifier without a row would be found
  // as null and not as an undefined pointer. The slots point into kParams, which lives as long as
  // the program, so nothing here is owned or freed.
  std::array<const T_Qor_ConfigurationDescriptor*, kQorConfigurationParamCount> rows{};
  // Load order and identifier order differ, which is why the table cannot be indexed directly. The
  // fourth row, kParams[3], is IETFModeEnabled with identifier 4, so it goes to rows[4]; rows[3]
  // is filled much later, when the loop reaches SipPort near the end of the table.
  RowIndex() {
    // The loop variable must stay a reference: its address is stored, and with a copy every slot
    // would point to a variable that is gone after the loop. The identifier is used as an index
    // without a range check, so each one in the table has to be below the parameter count. If two
    // rows had the same identifier, the later one would win.
    for (const T_Qor_ConfigurationDescriptor& row : kParams)
      rows[static_cast<size_t>(row.id)] = &row;
  }
};

}  // namespace

// Hands out the table itself, in load order, for callers that walk through all parameters. The
// position in this array is not the identifier: element 3 has identifier 4. To get from an
// identifier to its row, use Qor_ConfigurationFindDescriptor. The memory is static and constant,
// so the caller neither frees nor changes it.
const T_Qor_ConfigurationDescriptor* Qor_ConfigurationGetDescriptors(T_Qor_UInt32* puiCount) {
  // The count is optional; a caller that passes null still gets the table but has to know its
  // length from kQorConfigurationParamCount.
  if (puiCount != nullptr) *puiCount = kQorConfigurationParamCount;
  return kParams;
}

// Finds a row by identifier in constant time through RowIndex. Only real parameters have rows: 216
// gives PVisitedNetworkHeader, while 217, the first alias, gives null. A caller that may hold an
// alias has to resolve it with Qor_ConfigurationFindAlias first, and every caller has to be ready
// for null.
const T_Qor_ConfigurationDescriptor* Qor_ConfigurationFindDescriptor(T_Qor_UInt32 eParam) {
  // Built on the first call and kept from then on. The language guarantees that the constructor
  // runs once even if several threads arrive together. As kParams is a compile-time constant, the
  // index can also be built by a call made during static initialisation.
  static const RowIndex index;
  // The identifier is unsigned, so the single upper comparison is a complete range check; a
  // negative number converted by a caller becomes very large and gives null.
  return eParam < kQorConfigurationParamCount ? index.rows[eParam] : nullptr;
}

// The counterpart of Qor_ConfigurationFindDescriptor for the identifiers above the parameters. No
// identifier is accepted by both: what one finds, the other answers with null. The result points
// into the static alias table.
const T_Qor_ConfigurationAlias* Qor_ConfigurationFindAlias(T_Qor_UInt32 eAlias) {
  // The lower bound has to be tested before the subtraction below, because the types are unsigned:
  // 3 - 217 would wrap round to a huge index. The upper bound keeps identifiers beyond the last
  // alias out of the table.
  if (eAlias < kQorConfigurationParamCount || eAlias >= kQorConfigurationIdCount) return nullptr;
  // The first alias identifier equals the parameter count and so maps to row 0. Identifier 225,
  // for example, gives 225 - 217 = 8, the OutboundProxyMode row.
  return &kAliases[eAlias - kQorConfigurationParamCount];
}

// Reads the mark from the table, so whether a value is secret is decided in kParams and nowhere
// else in this code.
T_Qor_Bool Qor_ConfigurationIsSecret(T_Qor_UInt32 eParam) {
  const T_Qor_ConfigurationDescriptor* row = Qor_ConfigurationFindDescriptor(eParam);
  // An identifier without a row answers false, and so does an alias, because it is not resolved to
  // its parameter first. None of the present aliases refers to a row marked kS; adding one that
  // does would call for resolving it here.
  return row != nullptr && (row->uiMarks & e_Qor_ConfigurationMark_Secret) != 0;
}

// Writes a parameter's value to the trace, or a placeholder if the parameter is secret. Code that
// traces a configuration value should come through here and not call the trace functions directly,
// as the check is made only on this path. Line, function and message are the caller's and are
// passed on unchanged, so the entry points to the place that reported the value.
T_Qor_Status Qor_ConfigurationTraceValue(T_Qor_UInt8 level, T_Qor_UInt16 line,
                                         T_Qor_UInt16 function, T_Qor_UInt16 message,
                                         T_Qor_UInt32 eParam, T_Qor_HString hValue) {
  if (Qor_ConfigurationIsSecret(eParam)) {
    // The placeholder has a fixed length, so the entry gives away neither the text of the secret
    // nor how long it is. The value handle is not touched on this path.
    return Qor_TraceMessageAscii(level, kModule, line, function, message, "***");
  }
  // Values of all other parameters are written as they are, including those of identifiers that
  // have no row.
  return Qor_TraceMessageString(level, kModule, line, function, message, hValue);
}

// Looks up the row, measures and copies the value, then lets the row's rule decide. The rule works
// on the caller's own string and may change it, so the value can differ after the call. hRights
// and piRightsFound are handed to the rule without being looked at here, so what they may be
// depends on the rule chosen.
T_Qor_Status Qor_ConfigurationValidate(T_Qor_UInt32 eParam, T_Qor_HString hValue,
                                       T_Qor_HString hRights, T_Qor_Int32* piRightsFound) {
  const T_Qor_ConfigurationDescriptor* row = Qor_ConfigurationFindDescriptor(eParam);
  // Aliases end here too, as they have no row: 217 is refused with OutOfBounds before the value is
  // read. Pass the parameter behind the alias instead.
  if (row == nullptr) return QOR_FAIL(kModule, fnValidateParam, e_Qor_Status_OutOfBounds);
  T_Qor_UInt32 length = 0;
  T_Qor_HString hAsGiven = nullptr;  // the validator may edit the value
  // The length is taken before the rule runs, so it describes the value as given, whatever the
  // rule changes afterwards.
  T_Qor_Status status = Qor_StringGetLength(hValue, &length);
  // The copy is attempted only once the length is known. It has to be made before the rule is
  // called, since the original text may be gone after that.
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hValue, &hAsGiven);
  // One check covers both steps, because status holds the result of whichever ran last. If either
  // failed, the rule is not run and the value has not been judged; the caller gets the string
  // error, not a refusal.
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnValidateParam, status);
  status = row->validator(hValue, hRights, piRightsFound, length);
  // A refusal is traced with the copy, so the entry shows what was really supplied and not a
  // half-edited value. Going through Qor_ConfigurationTraceValue keeps a refused password out of
  // the trace. Its result is ignored on purpose of the status: a trace that fails must not replace
  // the reason for the refusal.
  if (Qor_IsFailure(status)) {
    Qor_ConfigurationTraceValue(e_Qor_Level_Cleanup, __LINE__, fnValidateParam, msgRefusedValue,
                                eParam, hAsGiven);
  }
  // The copy belongs to this function and is released whether the value was accepted or refused.
  // This has to stay behind the trace above, which still reads it, and any new return placed after
  // the copy is made must release it as well.
  Qor_StringDestroy(&hAsGiven);
  // The rule's own status goes back unchanged, so the caller can tell the different reasons for a
  // refusal apart.
  return status;
}
