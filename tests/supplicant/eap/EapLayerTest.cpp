// The EAP layer of BuildResponsePacket on a child of the driver loaded into
// the host environment: Identity, Notification, Legacy Nak, EAP-TLS Start,
// the pending response (retransmissions, buffer retries), Success and
// Failure, the supplicant state, and the frames it must refuse without
// changing anything. Frames are written out from RFC 3748 / RFC 5216.
#include <algorithm>

#include "EapStationTest.h"

namespace {

using namespace eap_test;
using TestSupport::StatusIs;

class EapLayer : public EapStationTest {
 protected:
  // A frame the station must refuse with EFI_PROTOCOL_ERROR, writing
  // nothing and changing no byte of its record.
  void ExpectRefusedUnchanged(const Bytes &Frame, const char *What) {
    SCOPED_TRACE(What);
    Bytes Before = Snapshot();
    ANSWER Answer = Respond(Frame, 2048);
    EXPECT_TRUE(StatusIs(Answer.Status, EFI_PROTOCOL_ERROR));
    EXPECT_EQ(Answer.Size, 2048u) << "*BufferSize changed";
    EXPECT_TRUE(Snapshot() == Before) << "the record changed";
  }
};

// Reads the TLS record inside an unfragmented EAP-TLS response: content
// type, version and the handshake message type of a ClientHello.
struct CLIENT_HELLO {
  bool               Found = false;
  std::vector<int>   Suites;
};
CLIENT_HELLO ReadClientHello(const Bytes &Frame) {
  CLIENT_HELLO Hello;
  // EAPOL 4, EAP 4, type, flags 0: the record starts at 10.
  if (Frame.size() < 10 + 5 + 4 + 2 + 32 + 1 || Frame[8] != 13 || Frame[9] != 0) {
    return Hello;
  }
  const UINT8 *Record = Frame.data() + 10;
  if (Record[0] != 22 || Record[1] != 3 || Record[5] != 1) {
    return Hello;
  }
  const UINT8 *Body = Record + 9;  // record header 5, handshake header 4
  if (Body[0] != 3 || Body[1] != 3) {
    return Hello;
  }
  size_t Offset = 2 + 32;
  Offset += 1 + Body[Offset];  // session id
  size_t SuitesLength = (size_t)(Body[Offset] << 8 | Body[Offset + 1]);
  for (size_t Index = 0; Index < SuitesLength; Index += 2) {
    Hello.Suites.push_back(Body[Offset + 2 + Index] << 8 | Body[Offset + 3 + Index]);
  }
  Hello.Found = true;
  return Hello;
}

// ---------------------------------------------------------------------------
// Identity, Notification, Nak
// ---------------------------------------------------------------------------

TEST_F(EapLayer, IdentityIsAnsweredWithTheConfiguredIdentityWithoutItsNul) {
  ConfigureStation(EcCredentials());
  ANSWER Answer = Respond(IdentityRequest(0x5A));
  ASSERT_TRUE(StatusIs(Answer.Status, EFI_SUCCESS));
  Bytes Expected = {1, 0, 0, 22, 2, 0x5A, 0, 22, 1};
  Expected.insert(Expected.end(), Identity, Identity + sizeof(Identity) - 1);
  EXPECT_EQ(Answer.Frame, Expected);
  EXPECT_EQ(PaeState(), (UINT32)EfiEapolSupplicantAuthenticating);
}

TEST_F(EapLayer, AnIdentityWithoutNulIsSentWhole) {
  ConfigureNetwork();
  const char Name[] = {'a', 'n', 'o', 'n'};
  ASSERT_EQ(SetEap(EFI_EAP_TYPE_IDENTITY, EfiEapConfigIdentityString, Name, sizeof(Name)), EFI_SUCCESS);
  ANSWER Answer = Respond(IdentityRequest(1));
  ASSERT_TRUE(StatusIs(Answer.Status, EFI_SUCCESS));
  EXPECT_EQ(Answer.Frame, Bytes({1, 0, 0, 9, 2, 1, 0, 9, 1, 'a', 'n', 'o', 'n'}));
}

TEST_F(EapLayer, WithoutAnIdentityTheResponseCarriesNone) {
  ConfigureNetwork();
  ANSWER Answer = Respond(IdentityRequest(2));
  ASSERT_TRUE(StatusIs(Answer.Status, EFI_SUCCESS));
  EXPECT_EQ(Answer.Frame, Bytes({1, 0, 0, 5, 2, 2, 0, 5, 1}));
}

TEST_F(EapLayer, IdentitiesLongerThanRadiusCarriesAreRefusedBySetData) {
  std::string Long(253, 'x');
  EXPECT_EQ(SetEap(EFI_EAP_TYPE_IDENTITY, EfiEapConfigIdentityString, Long.c_str(), Long.size() + 1), EFI_SUCCESS);
  EXPECT_EQ(Record()->EapIdentitySize, 253u);
  std::string TooLong(254, 'x');
  EXPECT_EQ(SetEap(EFI_EAP_TYPE_IDENTITY, EfiEapConfigIdentityString, TooLong.c_str(), TooLong.size()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Record()->EapIdentitySize, 253u);
}

TEST_F(EapLayer, RequestsForOtherMethodsGetALegacyNakNamingEapTls) {
  ConfigureStation(EcCredentials());
  for (UINT8 Method : {UINT8{4}, UINT8{21}, UINT8{25}, UINT8{26}, UINT8{254}}) {
    ANSWER Answer = Respond(EapFrame(1, Method, {Method, 0x10, 0x20}));
    ASSERT_TRUE(StatusIs(Answer.Status, EFI_SUCCESS)) << (int)Method;
    EXPECT_EQ(Answer.Frame, Bytes({1, 0, 0, 6, 2, Method, 0, 6, 3, 13})) << (int)Method;
  }
}

TEST_F(EapLayer, NotificationIsAcknowledgedWithAnEmptyNotification) {
  ConfigureStation(EcCredentials());
  ANSWER Answer = Respond(EapFrame(1, 9, {2, 'h', 'e', 'l', 'l', 'o'}));
  ASSERT_TRUE(StatusIs(Answer.Status, EFI_SUCCESS));
  EXPECT_EQ(Answer.Frame, Bytes({1, 0, 0, 5, 2, 9, 0, 5, 2}));
}

// ---------------------------------------------------------------------------
// What is refused, and that refusing changes nothing
// ---------------------------------------------------------------------------

TEST_F(EapLayer, MalformedAndMisdirectedFramesAreRefusedWithoutATrace) {
  ConfigureStation(EcCredentials());
  ASSERT_TRUE(StatusIs(Respond(IdentityRequest(1)).Status, EFI_SUCCESS));
  Bytes Identity2 = IdentityRequest(2);
  Bytes Longer = Identity2;
  Longer[7] += 1;  // EAP length one past the EAPOL body
  ExpectRefusedUnchanged(Longer, "EAP length past the body");
  Bytes Shorter = Identity2;
  Shorter.push_back('x');
  Shorter[3] += 1;  // body one longer than the EAP packet
  ExpectRefusedUnchanged(Shorter, "EAP length short of the body");
  Bytes PastFrame = Identity2;
  PastFrame[3] += 5;
  PastFrame[7] += 5;
  ExpectRefusedUnchanged(PastFrame, "body past the frame");
  ExpectRefusedUnchanged(EapFrame(2, 3, {1, 'x'}), "a response");
  ExpectRefusedUnchanged(EapFrame(1, 3, {3, 13}), "a Nak request");
  ExpectRefusedUnchanged(EapFrame(5, 3, {1}), "an unknown code");
  ExpectRefusedUnchanged(EapFrame(1, 3, {13}), "EAP-TLS without flags");
  ExpectRefusedUnchanged(EapFrame(1, 3, {13, 0x00, 0x16, 0x03}), "TLS data before Start");
  ExpectRefusedUnchanged(EapFrame(1, 3, {13, 0x00}), "an acknowledgement before Start");
  ExpectRefusedUnchanged(SuccessFrame(3), "Success without a handshake");
}

TEST_F(EapLayer, EapFramesAreRefusedUnlessTheAkmIsIeee8021x) {
  ConfigureNetwork(2);  // PSK
  ConfigureEap(EcCredentials());
  Bytes Before = Snapshot();
  EXPECT_TRUE(StatusIs(Respond(IdentityRequest(1)).Status, EFI_PROTOCOL_ERROR));
  EXPECT_TRUE(StatusIs(Respond(TlsStart(2)).Status, EFI_PROTOCOL_ERROR));
  EXPECT_TRUE(Snapshot() == Before);
}

TEST_F(EapLayer, StatusRulesOfTheMember) {
  Bytes Request = IdentityRequest(1);
  UINT8 Out[64];
  UINTN Size = sizeof(Out);
  EXPECT_EQ(Supplicant_->BuildResponsePacket(Supplicant_, Request.data(), Request.size(), Out, &Size),
            EFI_UNSUPPORTED);  // no AKM yet
  ConfigureNetwork();
  EXPECT_EQ(Supplicant_->BuildResponsePacket(Supplicant_, Request.data(), Request.size(), nullptr, &Size),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Supplicant_->BuildResponsePacket(Supplicant_, Request.data(), Request.size(), Out, nullptr),
            EFI_INVALID_PARAMETER);
  // A NULL request still asks for EAPOL-Start.
  Size = sizeof(Out);
  ASSERT_EQ(Supplicant_->BuildResponsePacket(Supplicant_, nullptr, 0, Out, &Size), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Out, Out + Size), Bytes({1, 1, 0, 0}));
}

// ---------------------------------------------------------------------------
// The pending response
// ---------------------------------------------------------------------------

TEST_F(EapLayer, ARetransmittedRequestGetsTheSameResponse) {
  ConfigureStation(EcCredentials());
  ANSWER First = Respond(TlsStart(7));
  ASSERT_TRUE(StatusIs(First.Status, EFI_SUCCESS));
  UINT64 Allocations = Env().Pool().AllocationAttempts();
  ANSWER Again = Respond(TlsStart(7));
  ASSERT_TRUE(StatusIs(Again.Status, EFI_SUCCESS));
  // The same ClientHello (same random), not a second handshake.
  EXPECT_EQ(Again.Frame, First.Frame);
  EXPECT_EQ(Env().Pool().AllocationAttempts(), Allocations);
}

TEST_F(EapLayer, AResponseThatDoesNotFitStaysPendingForTheRetry) {
  ConfigureStation(EcCredentials());
  ANSWER Small = Respond(TlsStart(3), 16);
  ASSERT_TRUE(StatusIs(Small.Status, EFI_BUFFER_TOO_SMALL));
  ASSERT_GT(Small.Size, 16u);
  UINTN Needed = Small.Size;
  ANSWER Exact = Respond(TlsStart(3), Needed);
  ASSERT_TRUE(StatusIs(Exact.Status, EFI_SUCCESS));
  EXPECT_EQ(Exact.Size, Needed);
  EXPECT_TRUE(ReadClientHello(Exact.Frame).Found);
  ANSWER Identity = Respond(IdentityRequest(4), 8);
  EXPECT_TRUE(StatusIs(Identity.Status, EFI_BUFFER_TOO_SMALL));
  EXPECT_EQ(Identity.Size, 9u + sizeof(eap_test::Identity) - 1);
}

TEST_F(EapLayer, ANewIdentifierIsANewRequest) {
  ConfigureStation(EcCredentials());
  ANSWER First = Respond(TlsStart(3));
  ANSWER Second = Respond(TlsStart(4));  // a new Start: a new handshake, a new random
  ASSERT_TRUE(StatusIs(Second.Status, EFI_SUCCESS));
  EXPECT_EQ(Second.Frame[5], 4);
  EXPECT_NE(Bytes(First.Frame.begin() + 6, First.Frame.end()), Bytes(Second.Frame.begin() + 6, Second.Frame.end()));
}

// ---------------------------------------------------------------------------
// EAP-TLS Start and the credentials it reads
// ---------------------------------------------------------------------------

TEST_F(EapLayer, StartIsAnsweredWithATls12ClientHelloOfTheChosenSuites) {
  ConfigureStation(EcCredentials());
  ANSWER Answer = Respond(TlsStart(0x11));
  ASSERT_TRUE(StatusIs(Answer.Status, EFI_SUCCESS));
  EXPECT_EQ(Answer.Frame[4], 2);
  EXPECT_EQ(Answer.Frame[5], 0x11);
  CLIENT_HELLO Hello = ReadClientHello(Answer.Frame);
  ASSERT_TRUE(Hello.Found);
  // ECDHE-ECDSA / ECDHE-RSA with AES-GCM (RFC 5289), and nothing else but the
  // renegotiation signalling value.
  for (int Suite : Hello.Suites) {
    EXPECT_TRUE(Suite == 0xC02B || Suite == 0xC02C || Suite == 0xC02F || Suite == 0xC030 || Suite == 0x00FF)
        << std::hex << Suite;
  }
  EXPECT_NE(std::find(Hello.Suites.begin(), Hello.Suites.end(), 0xC02B), Hello.Suites.end());
  EXPECT_NE(std::find(Hello.Suites.begin(), Hello.Suites.end(), 0xC030), Hello.Suites.end());
  EXPECT_EQ(PaeState(), (UINT32)EfiEapolSupplicantAuthenticating);
  EXPECT_NE(Record()->EapTls, nullptr);
}

struct KEY_FORM {
  const char *Name;
  CREDENTIALS Credentials;
};

TEST_F(EapLayer, CredentialsAreTakenAsPemWithOrWithoutNulDerAndEncryptedPem) {
  using namespace eap_test_pki;
  const KEY_FORM Forms[] = {
      {"PEM with NUL", EcCredentials()},
      {"PEM without NUL",
       {RootEcCertPem, sizeof(RootEcCertPem) - 1, ClientEcCertPem, sizeof(ClientEcCertPem) - 1, ClientEcKeyPem,
        sizeof(ClientEcKeyPem) - 1}},
      {"DER", {RootEcCertDer, sizeof(RootEcCertDer), ClientEcCertDer, sizeof(ClientEcCertDer), ClientEcKeyDer,
               sizeof(ClientEcKeyDer)}},
      {"encrypted PEM",
       {RootEcCertPem, sizeof(RootEcCertPem), ClientEcCertPem, sizeof(ClientEcCertPem), ClientEcKeyEncryptedPem,
        sizeof(ClientEcKeyEncryptedPem), ClientKeyPassword}},
      {"encrypted PEM without NUL",
       {RootEcCertPem, sizeof(RootEcCertPem), ClientEcCertPem, sizeof(ClientEcCertPem), ClientEcKeyEncryptedPem,
        sizeof(ClientEcKeyEncryptedPem) - 1, ClientKeyPassword}},
      {"RSA encrypted PEM",
       {RootRsaCertPem, sizeof(RootRsaCertPem), ClientRsaCertPem, sizeof(ClientRsaCertPem), ClientRsaKeyEncryptedPem,
        sizeof(ClientRsaKeyEncryptedPem), ClientKeyPassword}},
      {"RSA DER", {RootRsaCertDer, sizeof(RootRsaCertDer), ClientRsaCertDer, sizeof(ClientRsaCertDer),
                   ClientRsaKeyDer, sizeof(ClientRsaKeyDer)}},
  };
  ConfigureNetwork();
  UINT8 Id = 1;
  for (const KEY_FORM &Form : Forms) {
    ConfigureEap(Form.Credentials);
    ANSWER Answer = Respond(TlsStart(Id++));
    EXPECT_TRUE(StatusIs(Answer.Status, EFI_SUCCESS)) << Form.Name;
    EXPECT_TRUE(ReadClientHello(Answer.Frame).Found) << Form.Name;
  }
}

TEST_F(EapLayer, UnusableCredentialsRefuseStartAndLeaveNothingBehind) {
  using namespace eap_test_pki;
  const char Garbage[] = "-----BEGIN PRIVATE KEY-----\nnot base64 at all\n-----END PRIVATE KEY-----\n";
  const KEY_FORM Forms[] = {
      {"no CA", {nullptr, 0, ClientEcCertPem, sizeof(ClientEcCertPem), ClientEcKeyPem, sizeof(ClientEcKeyPem)}},
      {"CA that does not parse",
       {Garbage, sizeof(Garbage), ClientEcCertPem, sizeof(ClientEcCertPem), ClientEcKeyPem, sizeof(ClientEcKeyPem)}},
      {"no client certificate", {RootEcCertPem, sizeof(RootEcCertPem), nullptr, 0, ClientEcKeyPem,
                                 sizeof(ClientEcKeyPem)}},
      {"key that does not parse",
       {RootEcCertPem, sizeof(RootEcCertPem), ClientEcCertPem, sizeof(ClientEcCertPem), Garbage, sizeof(Garbage)}},
      {"key of another certificate",
       {RootEcCertPem, sizeof(RootEcCertPem), ClientEcCertPem, sizeof(ClientEcCertPem), ServerEcKeyPem,
        sizeof(ServerEcKeyPem)}},
      {"key of another type",
       {RootEcCertPem, sizeof(RootEcCertPem), ClientEcCertPem, sizeof(ClientEcCertPem), ClientRsaKeyPem,
        sizeof(ClientRsaKeyPem)}},
      {"encrypted key, wrong password",
       {RootEcCertPem, sizeof(RootEcCertPem), ClientEcCertPem, sizeof(ClientEcCertPem), ClientEcKeyEncryptedPem,
        sizeof(ClientEcKeyEncryptedPem), "not the password"}},
      {"encrypted key, no password",
       {RootEcCertPem, sizeof(RootEcCertPem), ClientEcCertPem, sizeof(ClientEcCertPem), ClientEcKeyEncryptedPem,
        sizeof(ClientEcKeyEncryptedPem)}},
  };
  for (const KEY_FORM &Form : Forms) {
    SCOPED_TRACE(Form.Name);
    // A fresh child each time: configuration pointers are only ever replaced.
    RecreateChild();
    ConfigureNetwork();
    const CREDENTIALS &C = Form.Credentials;
    if (C.CaCert != nullptr) {
      ASSERT_EQ(SetEap(EFI_EAP_TYPE_EAPTLS, EfiEapConfigEapTlsCACert, C.CaCert, C.CaCertSize), EFI_SUCCESS);
    }
    if (C.ClientCert != nullptr) {
      ASSERT_EQ(SetEap(EFI_EAP_TYPE_EAPTLS, EfiEapConfigEapTlsClientCert, C.ClientCert, C.ClientCertSize),
                EFI_SUCCESS);
    }
    ASSERT_EQ(SetEap(EFI_EAP_TYPE_EAPTLS, EfiEapConfigEapTlsClientPrivateKeyFile, C.Key, C.KeySize), EFI_SUCCESS);
    if (C.Password != nullptr) {
      ASSERT_EQ(SetEap(EFI_EAP_TYPE_EAPTLS, EfiEapConfigEapTlsClientPrivateKeyFilePassword, C.Password,
                       std::strlen(C.Password) + 1),
                EFI_SUCCESS);
    }
    size_t Live = Env().Pool().TotalUsage().LiveBlocks;
    Bytes Before = Snapshot();
    ANSWER Answer = Respond(TlsStart(1));
    EXPECT_TRUE(StatusIs(Answer.Status, EFI_PROTOCOL_ERROR));
    EXPECT_TRUE(Snapshot() == Before) << "the record changed";
    EXPECT_EQ(Env().Pool().TotalUsage().LiveBlocks, Live) << Env().Pool().LeakReport();
  }
}

// ---------------------------------------------------------------------------
// Hostile EAP-TLS framing once the handshake runs
// ---------------------------------------------------------------------------

Bytes TlsRequest(UINT8 Id, UINT8 Flags, UINT32 Length, size_t DataLength) {
  Bytes TypeData = {13, Flags};
  if (Flags & 0x80) {
    TypeData.insert(TypeData.end(), {(UINT8)(Length >> 24), (UINT8)(Length >> 16), (UINT8)(Length >> 8), (UINT8)Length});
  }
  for (size_t Index = 0; Index < DataLength; ++Index) {
    TypeData.push_back((UINT8)(0x16 + Index));
  }
  return EapFrame(1, Id, TypeData);
}

TEST_F(EapLayer, TlsMessagesOverSixtyFourKibibytesAreRefusedBeforeAnythingIsAllocated) {
  ConfigureStation(EcCredentials());
  ASSERT_TRUE(StatusIs(Respond(TlsStart(1)).Status, EFI_SUCCESS));
  Bytes Before = Snapshot();
  UINT64 Allocations = Env().Pool().AllocationAttempts();
  for (UINT32 Length : {UINT32{64 * 1024 + 1}, UINT32{0x7FFFFFFF}, UINT32{0xFFFFFFFF}}) {
    ANSWER Answer = Respond(TlsRequest(2, 0xC0, Length, 1000));
    EXPECT_TRUE(StatusIs(Answer.Status, EFI_PROTOCOL_ERROR)) << Length;
  }
  EXPECT_EQ(Env().Pool().AllocationAttempts(), Allocations);
  EXPECT_TRUE(Snapshot() == Before);
  EXPECT_EQ(PaeState(), (UINT32)EfiEapolSupplicantAuthenticating);
}

TEST_F(EapLayer, FragmentsPastTheAnnouncedLengthAreRefusedAndTheExchangeGoesOn) {
  ConfigureStation(EcCredentials());
  ASSERT_TRUE(StatusIs(Respond(TlsStart(1)).Status, EFI_SUCCESS));
  ANSWER Ack = Respond(TlsRequest(2, 0xC0, 2000, 1000));
  ASSERT_TRUE(StatusIs(Ack.Status, EFI_SUCCESS));
  EXPECT_EQ(Ack.Frame, Bytes({1, 0, 0, 6, 2, 2, 0, 6, 13, 0}));  // an empty EAP-TLS response
  Bytes Before = Snapshot();
  EXPECT_TRUE(StatusIs(Respond(TlsRequest(3, 0x00, 0, 1001)).Status, EFI_PROTOCOL_ERROR));
  EXPECT_TRUE(StatusIs(Respond(TlsRequest(3, 0x40, 0, 1000)).Status, EFI_PROTOCOL_ERROR));
  EXPECT_TRUE(StatusIs(Respond(TlsRequest(3, 0x80, 2001, 1000)).Status, EFI_PROTOCOL_ERROR));
  EXPECT_TRUE(StatusIs(Respond(TlsRequest(3, 0x00, 0, 0)).Status, EFI_PROTOCOL_ERROR));
  EXPECT_TRUE(Snapshot() == Before);
  // The last fragment that fits: the handshake reads it (it is no server
  // hello, so TLS refuses it) and the exchange is over without a key.
  Bytes Keys = this->Keys();
  EXPECT_TRUE(StatusIs(Respond(TlsRequest(3, 0x00, 0, 1000)).Status, EFI_PROTOCOL_ERROR));
  EXPECT_EQ(this->Keys(), Keys);
  EXPECT_EQ(Record()->EapTls, nullptr);
  EXPECT_EQ(PaeState(), (UINT32)EfiEapolSupplicantHeld);
}

// ---------------------------------------------------------------------------
// Success, Failure and the supplicant state
// ---------------------------------------------------------------------------

TEST_F(EapLayer, SuccessBeforeTheHandshakeFinishedIsRefusedAndGivesNoKey) {
  ConfigureStation(EcCredentials());
  ASSERT_TRUE(StatusIs(Respond(IdentityRequest(1)).Status, EFI_SUCCESS));
  ExpectRefusedUnchanged(SuccessFrame(1), "Success after Identity");
  ASSERT_TRUE(StatusIs(Respond(TlsStart(2)).Status, EFI_SUCCESS));
  ExpectRefusedUnchanged(SuccessFrame(2), "Success after Start");
  EXPECT_EQ(Record()->PmkSource, SUP_PMK_SOURCE::None);
  EXPECT_EQ(PaeState(), (UINT32)EfiEapolSupplicantAuthenticating);
}

TEST_F(EapLayer, FailureEndsTheExchangeWithoutAResponse) {
  ConfigureStation(EcCredentials());
  size_t Live = Env().Pool().TotalUsage().LiveBlocks;
  ASSERT_TRUE(StatusIs(Respond(IdentityRequest(1)).Status, EFI_SUCCESS));
  ASSERT_TRUE(StatusIs(Respond(TlsStart(2)).Status, EFI_SUCCESS));
  EXPECT_GT(Env().Pool().TotalUsage().LiveBlocks, Live);
  Bytes Keys = this->Keys();
  ANSWER Answer = Respond(FailureFrame(2));
  ASSERT_TRUE(StatusIs(Answer.Status, EFI_SUCCESS));
  EXPECT_EQ(Answer.Size, 0u);
  EXPECT_TRUE(Answer.Frame.empty());
  EXPECT_EQ(PaeState(), (UINT32)EfiEapolSupplicantHeld);
  EXPECT_EQ(this->Keys(), Keys);
  // The TLS context is gone with its memory.
  EXPECT_EQ(Record()->EapTls, nullptr);
  EXPECT_EQ(Env().Pool().TotalUsage().LiveBlocks, Live) << Env().Pool().LeakReport();
  // What was pending went with it: the old Start identifier is a new request.
  EXPECT_TRUE(StatusIs(Respond(TlsStart(2)).Status, EFI_SUCCESS));
  EXPECT_EQ(PaeState(), (UINT32)EfiEapolSupplicantAuthenticating);
  // A new Identity starts over.
  ASSERT_TRUE(StatusIs(Respond(FailureFrame(2)).Status, EFI_SUCCESS));
  ASSERT_TRUE(StatusIs(Respond(IdentityRequest(9)).Status, EFI_SUCCESS));
  EXPECT_EQ(PaeState(), (UINT32)EfiEapolSupplicantAuthenticating);
}

TEST_F(EapLayer, ANewIdentityRequestDropsTheHandshakeUnderWay) {
  ConfigureStation(EcCredentials());
  size_t Live = Env().Pool().TotalUsage().LiveBlocks;
  ASSERT_TRUE(StatusIs(Respond(TlsStart(2)).Status, EFI_SUCCESS));
  ASSERT_TRUE(StatusIs(Respond(IdentityRequest(3)).Status, EFI_SUCCESS));
  EXPECT_EQ(Record()->EapTls, nullptr);
  EXPECT_EQ(Env().Pool().TotalUsage().LiveBlocks, Live);
  EXPECT_TRUE(StatusIs(Respond(TlsRequest(4, 0x00, 0, 10)).Status, EFI_PROTOCOL_ERROR));
}

TEST_F(EapLayer, DestroyingTheChildMidExchangeReleasesEverything) {
  ConfigureStation(EcCredentials());
  size_t Live = Env().Pool().TotalUsage().LiveBlocks;
  ASSERT_TRUE(StatusIs(Respond(TlsStart(1)).Status, EFI_SUCCESS));
  ASSERT_TRUE(StatusIs(Respond(TlsRequest(2, 0xC0, 3000, 1000)).Status, EFI_SUCCESS));
  EXPECT_GT(Env().Pool().TotalUsage().LiveBlocks, Live);
  ASSERT_EQ(Service_->DestroyChild(Service_, Child_), EFI_SUCCESS);
  Child_ = nullptr;
  EXPECT_LT(Env().Pool().TotalUsage().LiveBlocks, Live);  // the record itself went too
}

TEST_F(EapLayer, UnloadingTheDriverMidExchangeReleasesEverything) {
  ConfigureStation(EcCredentials());
  ASSERT_TRUE(StatusIs(Respond(TlsStart(1)).Status, EFI_SUCCESS));
  ASSERT_TRUE(StatusIs(Env().UnloadImage(Image_), EFI_SUCCESS));
  EXPECT_EQ(Env().Pool().TotalUsage().LiveBlocks, 0u) << Env().Pool().LeakReport();
  // Reload so that TearDown finds a driver and a child to release.
  Image_ = Env().LoadImage(NorvSupDxeModuleEntry);
  ASSERT_TRUE(StatusIs(Env().StartImage(Image_), EFI_SUCCESS));
  BS()->LocateProtocol(&gEfiSupplicantServiceBindingProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Service_));
  Child_ = nullptr;
}

TEST_F(EapLayer, TheDriverListsAndAcceptsThe8021xAkms) {
  UINT8 List[32] = {};
  UINTN Size = 0;
  ASSERT_EQ(Supplicant_->GetData(Supplicant_, EfiSupplicant80211SupportedAKMSuites, List, &Size),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 23u);
  Size = sizeof(List);
  ASSERT_EQ(Supplicant_->GetData(Supplicant_, EfiSupplicant80211SupportedAKMSuites, List, &Size), EFI_SUCCESS);
  EXPECT_EQ(Bytes(List, List + 22), Bytes({5, 0, 0x00, 0x50, 0xF2, 2, 0x00, 0x0F, 0xAC, 2, 0x00, 0x0F, 0xAC, 8,
                                           0x00, 0x0F, 0xAC, 1, 0x00, 0x0F, 0xAC, 5}));
  for (UINT8 Akm : {UINT8{1}, UINT8{5}}) {
    ConfigureNetwork(Akm);
    UINT8 Read[6] = {};
    Size = sizeof(Read);
    ASSERT_EQ(Supplicant_->GetData(Supplicant_, EfiSupplicant80211AKMSuite, Read, &Size), EFI_SUCCESS);
    EXPECT_EQ(Bytes(Read, Read + 6), Bytes({1, 0, 0x00, 0x0F, 0xAC, Akm}));
    // The station's own RSN element names the AKM.
    EXPECT_EQ(Record()->OwnIeLen, 20);
    EXPECT_EQ(Bytes(Record()->OwnIe, Record()->OwnIe + 20),
              Bytes({1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, Akm, 0, 0}));
  }
}

}  // namespace
