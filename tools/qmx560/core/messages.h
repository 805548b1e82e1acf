// messages.h - every text the qmx560 client shows a user, in one table: the reports
// of what was done, the failures (one sentence: what happened and, where there is
// one, what to do), the help's exit-code table, and the sentence for each library
// error, which the one table of failures gives with each kind's exit code and errno.
// "%1", "%2" ... stand for the values Text() puts in.
#pragma once

#include <initializer_list>
#include <string>

#include "failure_kinds.h"

namespace qmx560::cli {

// The pattern with %1, %2 ... replaced by the values in order ("%%" is a "%").
std::string Text(const char *lpszPattern, std::initializer_list<std::string> values = {});

namespace msg {

// ---- help --------------------------------------------------------------------
inline constexpr char kAbout[] =
    "qmx560 - manage the files, firmware and font of a QMX560 player over USB.\n"
    "Names on the player are found as the player finds them: by their long names,\n"
    "and by their short (8.3) names where they have none, ASCII letters in either\n"
    "case. Paths use \"/\"; a path starting with \"/\" starts at the root, any other\n"
    "at the player's current directory.";
// Must be kept in step with the nExit column of the failure table by hand. Code 6 names three
// cases because kNotFound, kAmbiguous and kExists share one exit code. The batch order runs from
// the worst down: a batch that met a missing name (6) and a full player (3) exits with 3.
inline constexpr char kExitCodes[] =
    "Exit codes:\n"
    "  0    success\n"
    "  1    usage error, or a name the player cannot hold (control characters, \"*/:<>?\\|,\n"
    "       a name whose only dot is its first character, more than 255 bytes)\n"
    "  2    no player attached (or no driver)\n"
    "  3    the player refused the command, or its firmware is too old for it\n"
    "  4    a USB transfer failed or timed out, or a listing came incomplete\n"
    "  5    a file on this computer could not be read or written, or is a damaged image\n"
    "  6    no such name on the player, an ambiguous name, or the name exists already\n"
    "  130  interrupted by Ctrl-C (the transfer was cancelled)\n"
    "A batch (several operands, -r, sync) goes on past what fails and exits with its\n"
    "worst failure's code, in the order 2, 4, 3, 5, 6, 1.\n";

// ---- the player and the session -------------------------------------------------
inline constexpr char kNoPlayer[] = "no player attached";
inline constexpr char kNoPlayerFound[] = "no player found";
// %1 is the driver's version. This is a notice and not a failure: the player is still driven, by
// the other interface.
inline constexpr char kOldDriver[] =
    "the USB driver is version %1, older than 6.00: the player is driven through the older interface";
// %1 is the sentence that the advice in brackets extends, so it should come without a full stop.
inline constexpr char kNoUsbAccess[] =
    "%1 (no USB device is accessible: connect the player, and check that this user may use it;"
    " `make install` puts udev rules that allow it)";
inline constexpr char kSimCreated[] = "a new simulated player was made in %1";
inline constexpr char kSimInUse[] = "the player is in use by another program (the simulated player in %1)";
// %1 the holder ("qmx560 mount (pid 4242)"), %2 its mount point, %3 the player.
inline constexpr char kInUseByMount[] =
    "the player is in use by %1 at %2: unmount it with `fusermount3 -u %2` (%3)";
// The counterpart of kInUseByMount for a holder that is no mount: there is no mount point to name,
// so the player moves up from %3 to %2.
inline constexpr char kInUseBy[] = "the player is in use by %1: let it finish, or end it (%2)";
// Builds the holder's name for the "in use" texts: "qmx560 mount" and 4242 give "qmx560 mount (pid
// 4242)".
inline constexpr char kHolderProcess[] = "%1 (pid %2)";
inline constexpr char kAnotherProgram[] = "another program";
// %1 appears twice, once in the sentence and once in the command to type. Text() puts the same
// value in both, so the folder is passed once.
inline constexpr char kSimUnplugged[] =
    "the simulated player in %1 is unplugged: `qmx560 sim plug %1` plugs it back in";
// This and the next are phrases to be set into other sentences, hence the small first letter and
// no closing punctuation.
inline constexpr char kSimPlayerName[] = "the simulated player in %1";
inline constexpr char kUsbPlayerName[] = "the player %1 on USB";
// %1 the number, %2 the list of players.
inline constexpr char kSeveralPlayers[] =
    "%1 players are attached:%2\nchoose one with --device ID (or QMX560_DEVICE=ID); `qmx560 detect` lists them";
inline constexpr char kUsingFirstPlayer[] =
    "%1 players are attached: using %2 (choose one with --device ID)";
// %2 follows the last word without a space. An empty value leaves a whole sentence, and
// kAttachedPlayers brings its own leading space.
inline constexpr char kNoSuchDevice[] = "--device %1: no such player%2";
// No space stands after the colon either, so each player in the list has to begin with its own
// separator.
inline constexpr char kAttachedPlayers[] = " (attached:%1)";
inline constexpr char kDeviceOption[] =
    "Use the player with this unique id or instance id (`qmx560 detect` lists them; also QMX560_DEVICE)";
inline constexpr char kUnplugged[] = "unplugged";
inline constexpr char kNotInUse[] = "no";
inline constexpr char kSimUnplug[] = "the simulated player in %1 is unplugged";
inline constexpr char kSimPlug[] = "the simulated player in %1 is plugged in";
// %1 is the word after "sim", such as plug, and %2 is the folder, so the message starts with the
// command as it was typed.
inline constexpr char kSimMarkFailed[] = "sim %1 %2: not a folder this user may write";
inline constexpr char kSimNotFolder[] = "--sim %1: not a folder (give the folder of a simulated player)";
inline constexpr char kSimNoParent[] = "--sim %1: the folder it would be made in does not exist";
inline constexpr char kSimReadOnly[] =
    "the simulated player is write-protected: %1 may not be written, so it can be listed and read only";
// U is a valid letter here, but it is accepted for the font commands alone; elsewhere kFontTarget
// answers it.
inline constexpr char kBadTarget[] = "--target: use M, S or U";
inline constexpr char kFontTarget[] =
    "%1: --target U is the player's font, which only the font commands use (font put, get, info, erase);"
    " give M (the internal flash) or S (the card)";
inline constexpr char kBadTimeout[] = "--timeout: give READ,WRITE in milliseconds";
inline constexpr char kBadId[] = "--id: give VID:PID in hexadecimal, as 11bb:9003";
// Two digits follow the dot, the same form in which FirmwareText writes a version, so a version
// read in a message can be typed back.
inline constexpr char kBadFirmware[] = "--firmware: give the version as X.YY, as 1.43";
inline constexpr char kNoSuchName[] = "%1: no such file or directory on the player";
// Begins with a space because it is a tail for a sentence such as kNoSuchName. It explains a miss
// that looks like a hit: "SONG.MP3" finds "song.mp3", but "É.mp3" does not find "é.mp3", as case
// is ignored for ASCII letters alone.
inline constexpr char kCaseBeyondAscii[] =
    " (the player holds \"%1\": it matches letters beyond ASCII in their case only)";
inline constexpr char kNoMatch[] = "%1: no name on the player matches";
// %2 lists the candidates and each brings its own separator, since nothing stands between the
// colon and the list.
inline constexpr char kAmbiguous[] = "%1: the name is ambiguous:%2";
inline constexpr char kNotADirectory[] = "%1: not a directory";
// Also the sentence of the library's user break row in the failure table, so a cancel reads the
// same whether the client or the library noticed it. A "%" put in here would be read as a
// placeholder there.
inline constexpr char kCancelled[] = "cancelled";

// ---- asking before what cannot be undone -----------------------------------------------
inline constexpr char kConfirmAsk[] = "Go ahead with %1? [y/N] ";
// Promises that nothing was changed, so it is true only while the question comes before the first
// command that alters the player.
inline constexpr char kConfirmDeclined[] = "%1: cancelled, nothing was changed";
// Without a terminal there is nobody to answer, so the command stops and asks for --yes instead of
// taking silence for consent.
inline constexpr char kConfirmNoTerminal[] =
    "%1 asks before it goes ahead, and standard input is not a terminal to ask on: give --yes to go ahead";
inline constexpr char kYesOption[] = "Go ahead without asking (needed where standard input is not a terminal)";

// ---- files on this computer -----------------------------------------------------------
inline constexpr char kHostFile[] = "%1: %2";  // the name and the system's text
// This and the next two stand where a file name would, for streams and places that have no name to
// show, as in "standard input: " followed by the system's text.
inline constexpr char kTemporaryFolder[] = "temporary directory";
inline constexpr char kStandardInput[] = "standard input";
inline constexpr char kStandardOutput[] = "standard output";
inline constexpr char kHostIsDirectory[] = "%1: is a directory";
// Worded as a reason without the name, to be set after one, as in kArgumentLostCharacters. The
// loss cannot be undone later: once a character has become "?", the original is no longer in the
// name.
inline constexpr char kLostCharacters[] =
    "the name holds a character outside this computer's ANSI code page, which cannot be passed through the"
    " 8-bit calls the client and the player's library take names in (it arrives as \"?\"); rename it";
inline constexpr char kArgumentLostCharacters[] = "\"%1\": %2";
// kNotUsableHereReason says the same without the name, for texts that already give it; change the
// two together.
inline constexpr char kNotUsableHere[] = "%1: not usable as a file name on this computer";

// ---- ls, put, get, rm, mv ------------------------------------------------------------
inline constexpr char kNameCannotHold[] = "\"%1\": %2";
// %2 is a reason in lower case without a full stop, the form of kNameTooLong, kDotOnlyName and
// kNotUsableHereReason. kSyncSkippedName has the same wording for sync.
inline constexpr char kSkippedName[] = "skipped %1: %2";
// The length is counted in bytes and not in characters, so a name with multi-byte letters reaches
// the limit sooner than it looks. The limit comes in as %1, while kExitCodes spells it out as 255;
// the two must agree.
inline constexpr char kNameTooLong[] = "a name on the player is at most %1 bytes long (this one is %2)";
// ".mp3" is such a name: before its only dot there is nothing. ".a.mp3" is not, because it has a
// second dot. The failure table says this again in its row for an invalid file name.
inline constexpr char kDotOnlyName[] =
    "the player cannot hold a name whose only dot is its first character (the part after it would be all"
    " extension)";
inline constexpr char kDidMkdir[] = "mkdir %1";
inline constexpr char kFileOfThatName[] = "%1: a file of that name exists";
inline constexpr char kDirectoryOfThatName[] = "%1: a directory of that name exists";
inline constexpr char kExistsUseForce[] = "%1: exists on the player (use --force to replace it)";
// The same finding as kExistsUseForce but without the hint, for a place where --force is not on
// offer.
inline constexpr char kExistsOnPlayer[] = "%1: exists on the player";
// An 8.3 name has room for eight characters and a three-character extension, so two different long
// names can come out the same. Sending would then hit the other file, which is why the name is
// refused beforehand.
inline constexpr char kKeptAsAnother[] =
    "%1: this player keeps names in 8.3 form and would store it as %2, the name of another file there; choose "
    "another name";
// This clash does not show in a listing of long names: a file shown as "Holiday songs.mp3" may
// also own a short name such as "HOLIDA~1.MP3", and a new file spelled like that is refused.
// ListingCache::ShortNameHolder finds the entry whose name goes in as %2.
inline constexpr char kShortNameTaken[] =
    "%1: the player already uses that name as the short name of \"%2\" (%3); choose another name";
inline constexpr char kIsDirectoryUseR[] = "%1: is a directory (use -r)";
// Three texts refuse a directory: kIsDirectoryUseR points to -r, this one to rmdir, and
// kIsDirectoryUseRmR to both ways of removing.
inline constexpr char kIsDirectoryUseRmdir[] = "%1: is a directory (use rmdir)";
inline constexpr char kNotPlayerDirectory[] = "%1: not a directory on the player";
inline constexpr char kStdinAlone[] = "put -: standard input is put alone, without -r";
// Standard input carries no file name to reuse, so the player's name has to be given.
inline constexpr char kStdinName[] = "put -: give the name on the player (put - NAME)";
inline constexpr char kNoInPlaceOnWindows[] =
    "%1: writing in place (standard output, a FIFO, a device) is not available on Windows; give a file name";
inline constexpr char kStdoutAlone[] = "get NAME -: standard output takes one file, without -r";
inline constexpr char kNameAFile[] = "%1: name a file";
inline constexpr char kDidPut[] = "put %1 -> %2";
inline constexpr char kDidGet[] = "get %1 -> %2";
inline constexpr char kDidRm[] = "rm %1";
inline constexpr char kDidMv[] = "mv %1 -> %2";
inline constexpr char kNoInterimName[] = "no interim name is free in this directory";
// Part of a file may remain, but deleting the wrong one would be worse, so the user is told the
// name and decides.
inline constexpr char kMayHoldPartial[] =
    "%1 on the player may hold a partial file; it could not be told apart safely, so nothing was deleted";
// A replacement is first sent under an interim name, so a failure after the send can leave the
// whole new file there; %1 tells where to find it.
inline constexpr char kNewFileIsAt[] = "the new file is on the player as %1";
inline constexpr char kNewFileUncertain[] = "put %1: the listing did not show the new file for certain";
// A tail, opened by a comma, that follows a sentence such as kNewFileIsAt. kOldDeleted is its
// opposite.
inline constexpr char kOldStillThere[] = ", the old %1 is still there";
// The data arrived whole and the dates alone are wrong, so the files need not be sent again for
// their contents. %1 is the list of them.
inline constexpr char kSentNotDated[] =
    "on the player whole, dated when they arrived (their modification times could not be set): %1";
// The old file is deleted only after the new one is whole, so a failure between the delete and the
// final rename ends here: no data is lost, but the file carries another name.
inline constexpr char kOldGoneNewAt[] =
    "the old %1 is already gone (deleted once the new file was whole); the new file is on the player as %2";
inline constexpr char kOldDeleted[] = ", the old %1 was deleted";
inline constexpr char kDamagedOnPlayer[] =
    "%1 is damaged on the player (its directory entry and its clusters disagree); nothing was written on this"
    " computer";

// ---- what the progress line names ------------------------------------------------------
inline constexpr char kProgressPut[] = "put %1 -> %2";
// The same words as kDidGet, so that the line during the transfer and the report after it read
// alike.
inline constexpr char kProgressGet[] = "get %1 -> %2";
inline constexpr char kProgressFormat[] = "format %1";
inline constexpr char kProgressFormatLow[] = "format --low %1";
inline constexpr char kProgressUpgradeBoot[] = "firmware upgrade --boot %1";
inline constexpr char kProgressUpgradeCodec[] = "firmware upgrade --codec %1";

// ---- mkdir, rmdir, cd ------------------------------------------------------------------
inline constexpr char kNameNewDirectory[] = "%1: name the new directory";
inline constexpr char kDidRmdir[] = "rmdir %1";

// ---- df, detect, format -------------------------------------------------------------------
inline constexpr char kMediumNotGiven[] = "not given by this firmware";
inline constexpr char kMediumUnreadable[] = "the player's medium information does not give the medium's size";
inline constexpr char kFormatPlan[] = "format %1: every file on %1 (%2, %3 of it used) is lost";
// Used in place of kFormatPlan when the medium's size is not known. %2 is the reason, in the form
// of kMediumNotGiven or kMediumUnreadable.
inline constexpr char kFormatPlanNoSize[] = "format %1: every file on %1 is lost (its size is not known: %2)";
inline constexpr char kNotRead[] = "(not read)";
inline constexpr char kDriverNotReported[] = "(not reported by the library)";
// Ends with its own line break, unlike most texts here, so whoever prints it must not add another.
inline constexpr char kFurtherValues[] =
    "further values:     %1 %2 (the two values the player adds to a listing's header, as it sends them:"
    " the simulated player's are the medium's size and free space in MiB)\n";
inline constexpr char kDidFormat[] = "formatted %1";
inline constexpr char kDidFormatLow[] = "low-level formatted %1";

// ---- firmware, hex2bin, font, raw ---------------------------------------------------------
inline constexpr char kBadStart[] = "--start: not an address: %1";
inline constexpr char kImageFault[] = "%1: %2; nothing was sent or written";
// A tail with a leading space, for a fault in an image that the library's own looser conversion
// would accept.
inline constexpr char kUseLenient[] = " (--lenient converts it as the library does)";
inline constexpr char kImageEmpty[] = "the image is empty";
inline constexpr char kImageTooBig[] = "the image is %1 bytes, more than %2 can hold (%3 bytes at most)";
// The numbers follow the order of the values and not their place in the sentence: the size is
// passed third although it is read before the folder.
inline constexpr char kNoRoomForImage[] = "%1: no room for its %3 temporary image in %2; nothing was sent";
// This and kCodecFirmware fill %2 of kUpgradePlan, which uses it twice: "as boot code" and "the
// player's boot code area". A new wording has to fit both.
inline constexpr char kBootCode[] = "boot code";
inline constexpr char kCodecFirmware[] = "codec firmware";
// Shown before the upgrade, since there is no way back once it runs. An image of 65536 bytes is
// given as 128 blocks of 512.
inline constexpr char kUpgradePlan[] =
    "firmware upgrade: %1 as %2: %3 bytes (%4 blocks of 512), addresses %5-%6, CRC-32 %7;\n"
    "the player's %2 area is erased and written, and an upgrade cannot be cancelled";
inline constexpr char kHexNotConverted[] = "hex2bin %1: not a valid Intel HEX file, or %2 could not be written";
inline constexpr char kDidHex2bin[] = "hex2bin %1 -> %2";
inline constexpr char kDidUpgradeBoot[] = "boot code upgraded from %1";
inline constexpr char kDidUpgradeCodec[] = "codec firmware upgraded from %1";
inline constexpr char kGiveBootOrCodec[] = "give --boot or --codec";
inline constexpr char kFontInfo[] = "font name: %1\nfont size: %2 bytes";
inline constexpr char kDidFontGet[] = "font get -> %1";
inline constexpr char kDidFontPut[] = "font put %1";
inline constexpr char kDidFontErase[] = "font erased";
// A phrase for the two font plans: set into kFontErasePlan it reads "font erase: the player's font
// NAME (N bytes) is erased". kFontNotKnown takes its place when the font could not be read, with
// the reason as %1.
inline constexpr char kFontHeld[] = "the player's font %1 (%2 bytes)";
inline constexpr char kFontNotKnown[] = "the player's font, if it holds one (%1)";
inline constexpr char kFontPutPlan[] = "font put %1: %2 is replaced";
inline constexpr char kFontErasePlan[] = "font erase: %1 is erased";
inline constexpr char kGiveLogicalOrPhysical[] = "give --logical or --physical";
// The sum itself must stay below the limit: START 65000 with COUNT 535 makes 65535 and passes,
// with COUNT 536 it makes 65536 and is refused.
inline constexpr char kRawRange[] = "START + COUNT must stay below 65536";
inline constexpr char kDidRawDump[] = "raw dump -> %1";

// ---- batches, sync, rm -r, mkdir -p, mv between directories, --version --------------------
inline constexpr char kFileOutOfReach[] =
    "%1: %2 names a file by one byte, and this is file %3 of its directory: only the first 256 can be read, "
    "renamed or deleted, the byte would name another file";
// One byte holds 0 to 255. In a directory that already has 256 files the new one would get index
// 256, which a byte cuts to 0, the first file; a later read, rename or delete would then hit that
// one. The check therefore comes before the send.
inline constexpr char kNoIndexLeft[] =
    "%1: %2 names a file by one byte, and the directory holds %3 files: a new one could not be reached "
    "(256 can be; remove some first); nothing was sent";
// %3 is the plural ending, empty for one file and "s" otherwise. The tails below begin with a
// comma so that they can follow in turn.
inline constexpr char kBatchSummary[] = "%1: %2 file%3 (%4 bytes)";
inline constexpr char kBatchSkipped[] = ", %1 skipped (there already)";
inline constexpr char kBatchUnholdable[] = ", %1 skipped (names the player cannot hold)";
inline constexpr char kBatchFailed[] = ", %1 failed";
inline constexpr char kIsDirectoryUseRmR[] = "%1: is a directory (use rm -r, or rmdir for an empty one)";
// What a short listing leaves out is unknown and not absent, so it must not be taken as missing or
// removed. Listing::Complete() is the test for such a listing.
inline constexpr char kListingIncomplete[] =
    "%1: the player's listing came incomplete; what it did not show was left alone";
inline constexpr char kTreeNotRemoved[] = "%1: not removed: what could not be deleted in it is still there";
inline constexpr char kMvSameName[] = "mv %1: it is named %2 already";
// In upper-case 8.3 form "song.mp3" and "Song.mp3" are both SONG.MP3, so the rename would change
// nothing.
inline constexpr char kMvCaseOnlyShortNames[] =
    "mv %1: %2 keeps names in upper-case 8.3 form only, so a name cannot change in case alone";
inline constexpr char kMvLeftUnder[] = "%1 is left on the player as %2";
inline constexpr char kMvNotMoved[] = "%1 was left as it is";
// The target would lie inside the tree that is being moved, as with /a moved to /a/b.
inline constexpr char kMvIntoItself[] = "mv %1: a directory cannot move into itself (%2)";
// A tree is moved piece by piece, so a stop in the middle leaves it split; both places are named
// so that nothing is taken for lost.
inline constexpr char kMvTreeStopped[] =
    "the move of %1 stopped there: what was moved is in %2, the rest is still in %3";
// Such a move copies the file and reads the copy back before the original may go. A difference
// here means that the original has to stay.
inline constexpr char kMvCopyDiffers[] = "mv %1: the copy read back differs from the original";
inline constexpr char kMvOriginalChanged[] = "mv %1: the original changed while it was copied";
// This and kMvInBoth are tails, opened by a semicolon, that say where the file is after a move
// that stopped.
inline constexpr char kMvLeftAsIs[] = "; %1 was left as it is, the copy is %2";
inline constexpr char kMvInBoth[] = "; the file is now in both places: %1 and %2";
// The leading ":" marks the player's side, so the two operands can come in either order and the
// direction follows from them.
inline constexpr char kSyncOneSide[] =
    "sync: give one folder on this computer and one player path starting with \":\" (qmx560 sync ~/Music :/Music)";
inline constexpr char kNotAFolder[] = "%1: not a folder";
inline constexpr char kSyncRootOnly[] = "sync %1: %2 has no directories: the player's side is its root (:/)";
inline constexpr char kSyncNoFoldersThere[] =
    "sync %1: %2 has no directories, and %1 holds folders (%3); nothing was sent (sync a folder of files)";
inline constexpr char kSyncSkippedName[] = "skipped %1: %2";
// A file system on this computer may hold "Song.mp3" and "song.mp3" side by side, but the player
// matches ASCII letters in either case and has room for one of them.
inline constexpr char kSyncCaseClash[] = "skipped %1: it differs from %2 only in case, and the player holds one of them";
// %2 and %4 are the kinds, such as file and directory, and %3 is the path on the source side.
// Neither is replaced, since that would mean deleting a whole directory for a file or the reverse.
inline constexpr char kSyncTypeClash[] = "%1: the destination has a %2 of that name where %3 is a %4; left as it is";
inline constexpr char kSyncNotMade[] = "%1: not copied: the directory %2 could not be made";
inline constexpr char kSyncNotRemoved[] = "%1: not removed: %2 in it is still there";
// kSyncDrySummary takes the same five values in the same order, so a dry run and a real one can be
// reported alike.
inline constexpr char kSyncSummary[] = "copied %1, skipped %2, deleted %3, failed %4, %5 bytes";
inline constexpr char kSyncDrySummary[] =
    "would copy %1, skipped %2, would delete %3, failed %4, %5 bytes (dry run: nothing was changed)";
// The encoded count comes in as %2 and moves the later values up by one: deleted is %3 in
// kSyncSummary but %4 here. The values for one summary must not be handed to the other.
inline constexpr char kSyncTranscodeSummary[] =
    "copied %1, encoded %2, skipped %3, deleted %4, failed %5, %6 bytes";
inline constexpr char kSyncTranscodeDrySummary[] =
    "would copy %1, would encode %2, skipped %3, would delete %4, failed %5, %6 bytes (dry run: nothing was changed)";
// An encoded file differs in size from its source, so without times the name is all that is left
// to compare, and a changed source goes unnoticed.
inline constexpr char kSyncNoTimesTranscoded[] =
    "note: this firmware (below 1.3) keeps no modification times: an encoded file or a playlist already on the player"
    " is taken as up to date (its name alone is compared); delete it there to send it again";
inline constexpr char kPlaylistUnresolved[] = "%1: %2 names nothing the player gets; the line was left as it is";
inline constexpr char kPlaylistNotWritable[] =
    "%1: line %2 cannot be written in the encoding the player reads %3 in (%4); it was left out";
// %2 takes the reason, one of the three short phrases below.
inline constexpr char kPlaylistOptionBad[] = "--playlist %1: %2; nothing was sent";
inline constexpr char kPlaylistNotPlaylist[] = "not a playlist (.m3u or .m3u8)";
inline constexpr char kPlaylistNameTaken[] = "%1 is a name the library's top holds already";
inline constexpr char kPlaylistNameTwice[] = "--playlist %1 lands under the same name at the top";
// With mp3 as the format, "a.flac" and "a.wav" both become "a.mp3"; one is sent and the other is
// named here.
inline constexpr char kSyncSameEncodedName[] = "skipped %1: %2 is sent under the same name on the player";
inline constexpr char kNoEncoder[] =
    "sync --transcode needs %1, which was not found: install Debian's package ffmpeg (apt-get install ffmpeg); "
    "nothing was sent";
inline constexpr char kNoMp3Encoder[] =
    "sync --transcode needs ffmpeg with the MP3 encoder (libmp3lame), which this ffmpeg lacks: install Debian's "
    "package ffmpeg (apt-get install ffmpeg); nothing was sent";
inline constexpr char kNoEncoderHere[] = "sync --transcode is not available in the client for Windows";
inline constexpr char kCannotEncode[] = "skipped %1: it could not be encoded: %2";
inline constexpr char kTranscodeToPlayer[] = "sync --transcode: encodes what goes to the player (sync SRC :DEST)";
inline constexpr char kKeepListBad[] = "--keep %1: give extensions separated by commas (--keep mp3,wma)";
// The profile file of sync --transcode: each fault names the file and its line.
inline constexpr char kProfileUnknown[] =
    "--transcode %1: no such profile: the built-in one is mp3, and others are [sections] of %2; nothing was sent";
// %3 takes one of the phrases below, which carry neither the file nor the line themselves.
inline constexpr char kProfileBadLine[] = "%1, line %2: %3; nothing was sent";
inline constexpr char kProfileNotALine[] = "neither a [profile] nor a key = value line";
inline constexpr char kProfileKeyOutside[] = "a setting before the first [profile] line";
inline constexpr char kProfileBadName[] =
    "the profile name \"%1\" is not a name of letters, digits, '.', '_' and '-'";
inline constexpr char kProfileTwice[] = "the profile [%1] is given again (first on line %2)";
inline constexpr char kProfileKeyTwice[] = "%1 is given again in [%2] (first on line %3)";
inline constexpr char kProfileQualityAndRate[] = "[%1] gives both quality and bitrate: give one";
// %2 describes the values allowed and %3 is what the file gave, quoted so that an empty value can
// be seen.
inline constexpr char kProfileBadValue[] = "%1 must be %2, not \"%3\"";
// The list is written out by hand, so a setting added to the profile has to be added here too.
inline constexpr char kProfileUnknownKey[] =
    "%1 is no setting (the settings: format, quality, bitrate, keep, art-size, id3v1, retag, include, exclude, "
    "playlist-sep)";
inline constexpr char kProfileFileUnreadable[] = "%1: the profile file cannot be read: %2; nothing was sent";
inline constexpr char kProfileFileTooLarge[] = "%1: too large for a profile file (1 MiB at most); nothing was sent";
inline constexpr char kNotPlainFile[] =
    "neither a file nor a folder to copy (a link to a folder, a FIFO or a device; in the destination any link); left"
    " as it is";
inline constexpr char kPlayerCannotHold[] = "a name on the player cannot hold %1";
inline constexpr char kNotUsableHereReason[] = "not usable as a file name on this computer";
// ---- mount ---------------------------------------------------------------------
inline constexpr char kMountAbout[] =
    "Show the player as a folder (FUSE): files are received whole when opened and\n"
    "sent whole when closed; unmount with fusermount3 -u MOUNTPOINT (or Ctrl-C with -f)";
inline constexpr char kMountNoFuse[] = "mount %1: %2 (is fuse3 installed and /dev/fuse usable?)";
inline constexpr char kMountNoLibfuse[] =
    "mount needs libfuse 3 (%1), which could not be loaded: install Debian's package fuse3 (apt-get install fuse3,"
    " which brings libfuse3-3); nothing was mounted";
inline constexpr char kMountNotFolder[] = "mount %1: not an empty folder this user may mount on";
inline constexpr char kMountFailed[] = "mount: %1 (left as it was: %2)";
// The mount was asked to end (Ctrl-C) while a file is sent: the send goes on to its end.
inline constexpr char kMountWaitingForSend[] = "unmounting once %1 is sent whole (its program waits for its close)";

// ---- the mount's status: its status file, qmx560 status, desktop notices -------------
inline constexpr char kStatusAbout[] =
    "Show what a mount still owes the player (files staged, the one being sent, what failed)\n"
    "and whether the player is safe to unplug; without MOUNTPOINT, every qmx560 mount of this user";
inline constexpr char kStatusMountPoint[] = "mount point: %1";
inline constexpr char kStatusPlayerAway[] =
    "player: away (unplugged): it is attached again when it is plugged back in; until then nothing is sent";
// %1 the path, %2 and %3 the bytes sent and in all, %4 the percentage, %5 the time left.
inline constexpr char kStatusSending[] = "sending: %1: %2 of %3 bytes (%4%%)%5";
// Fills %5 of kStatusSending and brings its own comma, so an empty value drops the estimate:
// "(50%), about 3 s left" or just "(50%)".
inline constexpr char kStatusTimeLeft[] = ", about %1 s left";
inline constexpr char kStatusMoving[] = "moving: %1 -> %2";
inline constexpr char kStatusStaged[] = "staged: %1: %2 bytes, open for writing (sent when it is closed)";
// %3 takes kStatusKept or kStatusNotKept. The difference matters to the user: kept bytes can be
// copied out before the mount ends.
inline constexpr char kStatusFailed[] = "failed: %1: %2; %3";
inline constexpr char kStatusKept[] = "its bytes are kept in %1 until the mount ends";
inline constexpr char kStatusNotKept[] = "its bytes are not kept (they did not all reach this computer)";
inline constexpr char kStatusSafe[] = "safe to unplug";
// %1 takes one of the four phrases below.
inline constexpr char kStatusWaits[] = "not safe to unplug: %1";
inline constexpr char kStatusWaitSending[] = "a file is being sent";
inline constexpr char kStatusWaitMoving[] = "a rename is under way";
// A text of its own, because the verb changes along with the noun; a plural ending passed as a
// value, as in kBatchSummary, would not be enough.
inline constexpr char kStatusWaitStagedOne[] = "1 file is staged (written, not sent yet)";
inline constexpr char kStatusWaitStaged[] = "%1 files are staged (written, not sent yet)";
inline constexpr char kStatusNoMounts[] = "no qmx560 mount";
inline constexpr char kStatusNotMount[] = "status %1: not a qmx560 mount";
// A mount that does not answer still occupies its folder, so the command to free it is given, with
// the mount point put in a second time.
inline constexpr char kStatusNoAnswer[] =
    "status %1: the mount does not answer (%2): unmount it with `fusermount3 -u %1`";
// Why a send failed, where no failure of the player's or the library's says it.
inline constexpr char kSendCancelled[] =
    "its program was interrupted while it was sent, so the send stopped (the player keeps its old file, or none)";
// A reason for %2 of kNoticeFailed. The room is checked before the send, so the player is left as
// it was.
inline constexpr char kSendNoRoom[] = "it does not fit the player's free space (nothing was sent)";
inline constexpr char kStageNotWritten[] =
    "what its program wrote could not all be staged on this computer (%1): nothing was sent";
// The notices (notify-send's summary and body).
inline constexpr char kNoticeSentSummary[] = "Sent to the player";
inline constexpr char kNoticeSent[] = "%1 is on the player, whole (sent after its program closed it)";
inline constexpr char kNoticeFailedSummary[] = "Not sent to the player";
// The notice and the mount's log share this text. %2 is why the send failed and %3 is what became
// of the bytes, as in kStatusFailed.
inline constexpr char kNoticeFailed[] = "%1 was not sent: %2; %3";
// The player went away under the mount, and came back (%1: its unique id).
inline constexpr char kMountPlayerAway[] =
    "the player %1 went away: until it is plugged back in, what is not kept here gives an I/O error and nothing is"
    " written";
inline constexpr char kMountPlayerBack[] = "the player %1 is back: its folders are read afresh";
// Why a file written while the player went away was not sent (the mount's log
// says it with kNoticeFailed).
inline constexpr char kSendPlayerAway[] = "the player went away before it had the file whole";
// The second version is that of the library at build time; a library loaded at run time may be
// another one.
inline constexpr char kVersion[] = "qmx560 %1\nlibqmx560usb %2 (the library it was built with)";

}  // namespace msg

// The sentence for a library error (QMX560_GetError()) met while doing op: what
// happened and, where there is one, what to do. nInternal is the player's code
// (error 5), dwSystem the system's (error 6, an errno value on this platform),
// dwFirmware the version the library speaks to the player as (0 for unknown).
std::string ErrorSentence(Op op, int nError, int nInternal, unsigned int dwSystem, unsigned int dwFirmware);

// The library's error name and codes, for -v: "library error 5 (QMX560USB_ERR_INTERNAL),
// player code 24 (QMX560INT_ERR_NOT_PERMITTED)".
std::string ErrorDetail(int nError, int nInternal, unsigned int dwSystem);

// "firmware 1.30" for 0x13000 (two minor digits at least), "firmware of unknown
// version" for 0.
std::string FirmwareText(unsigned int dwVersion);

// From the one table of failures: the exit code for a library error code
// (QMX560_GetError), whatever the player's code.
int ExitCodeForError(int nError);
// The kind of failure an exit code plainly stands for.
Fault FaultOfExit(int nExit);
// The exit code and the errno (what the mount gives a program) of a failure of kind
// fault, or of a failed library call made doing op (fault kLibrary, its error
// triple lpError).
int FailureExit(Fault fault, Op op, const LibraryError *lpError);
// lpError may be null for the client's own kinds, which do not look at it.
int FailureErrno(Fault fault, Op op, const LibraryError *lpError);

}  // namespace qmx560::cli
