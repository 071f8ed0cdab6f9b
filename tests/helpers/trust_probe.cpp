// trust_probe.exe <signed exe> <report.json>
//
// Asks Windows' own verifier, WinVerifyTrust with the Authenticode policy
// (WINTRUST_ACTION_GENERIC_VERIFY_V2), about a signed executable, without any window and without
// fetching revocation data, and writes its answer as JSON for tests/release/test_windows_trust.py:
//   result  the HRESULT WinVerifyTrust returned, as an unsigned number (0: trusted; e.g.
//           0x80096010 TRUST_E_BAD_DIGEST, 0x800B0100 TRUST_E_NOSIGNATURE)
// The test judges the number; the probe only asks.
#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include "tests/helpers/support.h"

#include <cstdio>
#include <string>

namespace {

// WinVerifyTrust keeps state between a verification and its close; the close frees it, whatever
// the verification found.
class TrustState {
public:
    explicit TrustState(const std::wstring& path) : path_(path) {
        file_.cbStruct = sizeof(file_);
        file_.pcwszFilePath = path_.c_str();
        data_.cbStruct = sizeof(data_);
        data_.dwUIChoice = WTD_UI_NONE;
        data_.fdwRevocationChecks = WTD_REVOKE_NONE;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &file_;
        data_.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    }
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;
    ~TrustState() {
        if (!verified_) return;
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
    }

    LONG Verify() {
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        verified_ = true;
        return WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
    }

private:
    std::wstring path_;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    bool verified_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: trust_probe.exe <signed exe> <report.json>\n", stderr);
        return 2;
    }
    TrustState state(helpers::Widen(argv[1]));
    const LONG result = state.Verify();

    helpers::Json json;
    json.Open('{');
    json.Key("result").UInt(static_cast<ULONG>(result));
    json.Close('}');
    if (helpers::WriteToFile(helpers::Widen(argv[2]), json.str() + "\n") != ERROR_SUCCESS) {
        std::fprintf(stderr, "trust_probe: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}
