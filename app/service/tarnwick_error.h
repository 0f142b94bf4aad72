/*
 * Pairs a ready-to-show message with a few separate fields, so a caller can display the text and
 * branch on the fields without parsing it. A TarnwickError starts with no sign-out, no code
 * request and no status or wait; plain() fills in the message alone, and the caller sets whatever
 * else applies. The tarnwick_text constants are sentences that suit plain(), while
 * passwordRecoveryUnavailableText builds its sentence at run time because it contains a host name.
 */
#pragma once
// The one error that service operations report to pages, and every fixed text it carries.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::app {

struct TarnwickError {
  std::string message;  // shown to the user as it stands
  // Independent of the message: plain(kSessionEnded) still leaves this false, so code that reports
  // an ended sign-in has to set it as well.
  bool signedOut = false;
  bool mfaRequired = false;
  // Zero means that no status was recorded.
  int statusCode = 0;
  // Empty means no wait is known, which differs from a wait of zero. The struct does not enforce
  // the range; whoever fills the field must.
  std::optional<int> retryAfter;  // 1..60 seconds, from a 429's retry-after

  // Copies the text, so the view has to stay valid only during the call. The flags, status and
  // wait keep their defaults.
  static TarnwickError plain(std::string_view text) {
    TarnwickError error;
    error.message = std::string(text);
    return error;
  }
};

namespace tarnwick_text {
// These views point at string literals, which live as long as the program, so they can be stored
// or passed on without copying. Being inline constexpr, they can sit in a header included from
// many places.
inline constexpr std::string_view kSignInChanged = "Sign-in changed. Please try again.";
inline constexpr std::string_view kSessionEnded = "Your session has ended. Please sign in again.";
inline constexpr std::string_view kEnterCode = "Enter the six-digit code from your authenticator.";
// The wording offers a cancel, so it suits a page where the user can leave the code step.
inline constexpr std::string_view kCodeNotVerified = "That code could not be verified. Try a fresh code, or cancel to sign in again.";
inline constexpr std::string_view kCheckEmailPassword = "Check your email and password.";
inline constexpr std::string_view kTooManyAttempts = "Too many attempts. Please wait a minute and try again.";
// Promises an automatic retry, so it is true only where the caller really schedules one.
inline constexpr std::string_view kVerificationUnavailable =
    "Sign-in verification is temporarily unavailable. Access is paused and will retry automatically.";
inline constexpr std::string_view kRequestNotCompleted = "The request could not be completed. Refresh and try again.";
inline constexpr std::string_view kCannotReach = "Cannot reach Tarnwick. Check your internet connection and try again.";
// Reports two facts at once: the sign-out has happened, but the saved sign-in is still waiting to
// be removed from locked storage.
inline constexpr std::string_view kSignedOutUnlock =
    "Signed out. Unlock your secure credential storage to finish removing the saved sign-in.";
inline constexpr std::string_view kAutomaticSignInUnavailable =
    "Automatic sign-in is temporarily unavailable. Unlock this device and retry, or sign in again.";
inline constexpr std::string_view kConnectionAuthorizationInvalid = "The connection authorization is invalid. Please try again.";
inline constexpr std::string_view kTendlineAuthorizationInvalid = "The Tendline authorization is invalid. Please try again.";
inline constexpr std::string_view kEnterEmailPassword = "Enter your email and password.";
inline constexpr std::string_view kEnterEmail = "Enter your email address.";
inline constexpr std::string_view kBrowserNotOpened = "Your browser could not be opened.";
inline constexpr std::string_view kSignInAddressNotVerified = "The sign-in address could not be verified.";
inline constexpr std::string_view kSignInTimedOut = "Sign-in timed out. Please try again.";
inline constexpr std::string_view kEmailLinkExpired = "The email link expired. Request a new sign-in link.";
inline constexpr std::string_view kThisIsYourComputer = "This is your computer. Connect from a different computer.";
// Differs from kRemoteViewerNotOpened only in inviting another try.
inline constexpr std::string_view kRemoteViewerNotOpenedRetry = "The remote viewer could not be opened. Please try again.";
inline constexpr std::string_view kSelectValidBackup = "Sign in and select a valid backup.";
inline constexpr std::string_view kBackupDownloadUnavailable = "Backup download is unavailable. Refresh and try again.";
inline constexpr std::string_view kDownloadsFolderUnavailable = "Downloads folder is unavailable.";
inline constexpr std::string_view kSignInChangedDownloadStopped = "Sign-in changed; download stopped.";
inline constexpr std::string_view kBackupDownloadNotFinished = "Backup download did not finish. Please try again.";
inline constexpr std::string_view kSupportRequestNotStarted = "The support request could not be started.";
inline constexpr std::string_view kRemoteViewerNotOpened = "The remote viewer could not be opened.";
inline constexpr std::string_view kNoFilesDropped = "No files were dropped.";
inline constexpr std::string_view kDropFromComputer = "Drop files from your computer.";
inline constexpr std::string_view kDropIndividualFiles = "Drop individual files. Use File Transfer to copy folders.";
inline constexpr std::string_view kSameFileNames = "Some files have the same name. Rename them or copy them separately.";
// This text and the next state that nothing was copied, so they are right only before the first
// file has been transferred.
inline constexpr std::string_view kUpdateHostForDrop =
    "Update the remote Host to use desktop drag-and-drop. Your files have not been copied.";
inline constexpr std::string_view kRemoteDesktopFolderMissing =
    "The remote Desktop folder could not be found. Your files have not been copied.";
inline constexpr std::string_view kSignInAgainToTransfer = "Sign in to Viewer again to transfer files.";
inline constexpr std::string_view kDroppedFilesNotOpened = "The dropped files could not be opened.";
inline constexpr std::string_view kOpenFromComputerList = "Open this computer from the computer list.";
inline constexpr std::string_view kAccessNoLongerAvailable = "Access to this computer is no longer available.";
inline constexpr std::string_view kFileTransferUnavailable =
    "File Transfer is unavailable for this connection. Open it from the computer list, or use copy and paste within the desktop session.";
// The outcome is unknown here, not failed: the request may have taken effect, hence the advice to
// refresh before repeating it.
inline constexpr std::string_view kHostRequestNotConfirmed = "The Host request could not be confirmed. Refresh status before retrying.";
inline constexpr std::string_view kViewerWindowGone = "The Viewer window is no longer available. Close and reopen Manage Users.";
inline constexpr std::string_view kSignInAsAdmin = "Sign in with an Admin or Group Admin account.";
}  // namespace tarnwick_text

// "Could not open password recovery. Visit <host> and choose Forgot Password."
std::string passwordRecoveryUnavailableText(std::string_view serviceHost);

}  // namespace tarnwick::app
