// Access control: the process's token and the one thing the layer does with
// a security descriptor, which is to choose a new folder's mode from it.
#include <string.h>
#include <unistd.h>

#include "platform/posix/internal.h"

namespace {

// Carries no state of its own; its kind is what lets GetTokenInformation accept the handle through
// LookupHandle.
struct TokenHandle : posix_layer::HandleObject {
  TokenHandle() : HandleObject(posix_layer::HandleKind::Token) {}
};

// The SID of the token's user: S-1-5-21-0-0-0-<uid>.
constexpr BYTE kUserSubAuthorities = 5;
// An 8-byte header (revision, count, six authority bytes) plus 4 bytes per sub-authority, so the
// user's SID with 5 takes 28 bytes.
constexpr DWORD SidSize(BYTE subAuthorities) { return 8 + 4 * DWORD(subAuthorities); }

// The caller must supply at least SidSize(kUserSubAuthorities) bytes.
void WriteUserSid(SID* sid) {
  sid->Revision = SID_REVISION;
  sid->SubAuthorityCount = kUserSubAuthorities;
  const SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
  sid->IdentifierAuthority = nt;
  const DWORD subAuthorities[kUserSubAuthorities] = {21, 0, 0, 0, DWORD(getuid())};
  memcpy(sid->SubAuthority, subAuthorities, sizeof(subAuthorities));
}

bool IsSid(const BYTE* sid, const BYTE* expected) {
  return memcmp(sid, expected, SidSize(expected[1])) == 0;
}

}  // namespace

namespace posix_layer {

// Returns 0777 without a descriptor, -1 for a malformed one, and 0700 only when the list is
// protected and every allowed entry names the user or SYSTEM.
int FolderModeFor(const void* descriptor) {
  if (!descriptor) return 0777;
  const BYTE* bytes = static_cast<const BYTE*>(descriptor);
  SECURITY_DESCRIPTOR_RELATIVE header;
  memcpy(&header, bytes, sizeof(header));
  // Only the self-relative form is read, because Dacl is used as a byte offset from the
  // descriptor's start.
  if (header.Revision != SECURITY_DESCRIPTOR_REVISION || !(header.Control & SE_SELF_RELATIVE)) {
    return -1;
  }
  // Without an access list (or with an empty one given as none) anyone may.
  if (!(header.Control & SE_DACL_PRESENT) || !header.Dacl) return 0777;
  ACL acl;
  memcpy(&acl, bytes + header.Dacl, sizeof(acl));
  if ((acl.AclRevision != ACL_REVISION && acl.AclRevision != 4) || acl.AclSize < sizeof(acl)) {
    return -1;
  }
  BYTE user[SECURITY_MAX_SID_SIZE];
  WriteUserSid(reinterpret_cast<SID*>(user));
  // SYSTEM's SID in the same layout as the user's, with one sub-authority: SidSize(1) gives its 12
  // bytes.
  const BYTE system[] = {SID_REVISION, 1, 0, 0, 0, 0, 0, 5, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0};
  // Starts true only for a protected list, and one allowed entry for anyone else clears it; a
  // protected list with no entries gives 0700.
  bool ownerOnly = (header.Control & SE_DACL_PROTECTED) != 0;
  DWORD at = sizeof(acl);
  for (WORD i = 0; i < acl.AceCount; ++i) {
    ACE_HEADER ace;
    if (at + sizeof(ace) > acl.AclSize) return -1;
    memcpy(&ace, bytes + header.Dacl + at, sizeof(ace));
    // AceSize of at least 4 makes each step advance, and both checks keep every entry inside
    // AclSize.
    if (ace.AceSize < sizeof(ace) || at + ace.AceSize > acl.AclSize) return -1;
    if (ace.AceType == ACCESS_ALLOWED_ACE_TYPE) {
      const BYTE* sid = bytes + header.Dacl + at + offsetof(ACCESS_ALLOWED_ACE, SidStart);
      DWORD room = ace.AceSize - offsetof(ACCESS_ALLOWED_ACE, SidStart);
      // Eight bytes are needed to read the SID's count byte before its full size can be checked
      // against the room left.
      if (room < 8 || SidSize(sid[1]) > room) return -1;
      ownerOnly = ownerOnly && (IsSid(sid, user) || IsSid(sid, system));
    }
    at += ace.AceSize;
  }
  return ownerOnly ? 0700 : 0777;
}

}  // namespace posix_layer

extern "C" {

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD, HANDLE* TokenHandle) {
  if (posix_layer::InjectFault("OpenProcessToken")) return FALSE;
  if (ProcessHandle != posix_layer::kCurrentProcess || !TokenHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *TokenHandle = posix_layer::RegisterHandle(new ::TokenHandle);
  return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                LPDWORD ReturnLength) {
  if (posix_layer::InjectFault("GetTokenInformation")) return FALSE;
  if (!posix_layer::LookupHandle(TokenHandle, posix_layer::HandleKind::Token)) return FALSE;
  if (TokenInformationClass != TokenUser || !ReturnLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The SID follows the record, inside the caller's buffer.
  DWORD needed = sizeof(TOKEN_USER) + SidSize(kUserSubAuthorities);
  *ReturnLength = needed;
  // ReturnLength is already set, so a call with a null buffer reports the size to allocate.
  if (TokenInformationLength < needed || !TokenInformation) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  TOKEN_USER* user = static_cast<TOKEN_USER*>(TokenInformation);
  // The SID is written straight after the record, and User.Sid points into the caller's buffer.
  SID* sid = reinterpret_cast<SID*>(user + 1);
  WriteUserSid(sid);
  user->User.Sid = sid;
  user->User.Attributes = 0;
  return TRUE;
}

}  // extern "C"
