// cmd_firmware.cpp - the qmx560 client's firmware commands: firmware upgrade (boot
// code or codec firmware, from a binary or an Intel HEX image, checked and shown
// before it asks) and hex2bin (strict unless --lenient).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "host_output.h"
#include "image_check.h"
#include "progress.h"

namespace qmx560::cli {

namespace {

// Pads to eight digits, so 511 gives 0x000001FF. A larger value simply gets longer, and the buffer
// holds the full sixteen digits of 64 bits.
std::string Hex32(unsigned long long n) {
    char szText[24];
    std::snprintf(szText, sizeof szText, "0x%08llX", n);
    return szText;
}

// A damaged image is refused before anything is written or sent.
Failure ImageFault(const std::string &strImage, const std::string &strFault) {
    return Failure{kExitHostFile, Text(msg::kImageFault, {strImage, strFault})};
}

// Strict mode checks the whole input before the output is touched, so a damaged file leaves no
// half-made binary. With --lenient the conversion alone decides. Only the verdict of the check is
// used here; the details in image are not.
int CmdHex2bin(const std::string &strIn, const std::string &strOut, unsigned int dwStart, bool bLenient) {
    if (access(strIn.c_str(), R_OK) != 0) throw HostFailure(strIn, errno);
    if (!bLenient) {
        HexImage image;
        std::string strFault;
        if (!CheckHexFile(strIn, dwStart, &image, &strFault)) throw ImageFault(strIn, strFault + msg::kUseLenient);
    }
    if (!ConvertHexToBin(strIn.c_str(), strOut.c_str(), dwStart))
        throw Failure{kExitHostFile, Text(msg::kHexNotConverted, {strIn, strOut})};
    Say(Text(msg::kDidHex2bin, {strIn, strOut}));
    return kExitOk;
}

// Everything that can be refused on the host is refused first: a readable file, a valid HEX image,
// a size within the limit. Only then comes the question to the user, and only after that the
// transfer. A HEX image is converted to a temporary binary, so the later steps handle both formats
// alike.
int CmdFirmware(Session &session, bool bBoot, const std::string &strImage, int nParam, bool bYes) {
    if (access(strImage.c_str(), R_OK) != 0) throw HostFailure(strImage, errno);
    unsigned long long qwLimit = bBoot ? kBootImageLimit : kCodecImageLimit;
    const char *lpszKind = bBoot ? msg::kBootCode : msg::kCodecFirmware;
    // Declared at function level because strBinary may point into this directory, and the upgrade
    // call near the end still reads that file.
    TempDir temp;
    std::string strBinary = strImage;
    uint32_t dwLow = 0;
    // The format is chosen by the name's ending alone, in any case of letters. There is no lenient
    // way here: a HEX file that fails the check is never sent.
    if (EndsWithNoCase(strImage, ".hex")) {
        HexImage image;
        std::string strFault;
        if (!CheckHexFile(strImage, 0, &image, &strFault)) throw ImageFault(strImage, strFault);
        if (image.qwSize == 0) throw ImageFault(strImage, msg::kImageEmpty);
        // The size is known from the check, so an image that is too big is turned down before its
        // binary is written to the temporary directory.
        if (image.qwSize > qwLimit)
            throw ImageFault(strImage, Text(msg::kImageTooBig, {std::to_string(image.qwSize), lpszKind,
                                                                std::to_string(qwLimit)}));
        unsigned long long qwRoom = FreeBytes(temp.Path());
        if (qwRoom < image.qwSize)
            throw Failure{kExitHostFile, Text(msg::kNoRoomForImage, {strImage, temp.Path(), HumanSize(image.qwSize)})};
        strBinary = temp.Path() + "/image.bin";
        if (!ConvertHexToBin(strImage.c_str(), strBinary.c_str(), 0))
            throw Failure{kExitHostFile, Text(msg::kHexNotConverted, {strImage, strBinary})};
        dwLow = image.dwLow;
    }
    uint32_t dwCrc = 0;
    unsigned long long qwSize = 0;
    // Sum and size are those of the binary that will be sent, not of the HEX text. The empty and
    // limit tests after it are the only ones a plain binary meets, and they hold the converted
    // file to the same limit.
    if (!FileCrc32(strBinary, &dwCrc, &qwSize)) throw HostFailure(strBinary, errno);
    if (qwSize == 0) throw ImageFault(strImage, msg::kImageEmpty);
    if (qwSize > qwLimit)
        throw ImageFault(strImage, Text(msg::kImageTooBig, {std::to_string(qwSize), lpszKind, std::to_string(qwLimit)}));
    // The player's area takes the image from its first byte: the address range is the image's own.
    char szCrc[16];
    std::snprintf(szCrc, sizeof szCrc, "%08X", dwCrc);
    // The block count rounds up: 1000 bytes give (1000 + 511) / 512 = 2, and 1025 give 3. The last
    // address is the size less one, 0x000003E7 for 1000 bytes, which cannot wrap because an empty
    // image was refused above.
    std::string strPlan = Text(msg::kUpgradePlan, {strImage, lpszKind, std::to_string(qwSize),
                                                   std::to_string((qwSize + 511) / 512), Hex32(dwLow > 0 ? dwLow : 0),
                                                   Hex32(qwSize - 1), szCrc});
    Confirm(bBoot ? "firmware upgrade --boot" : "firmware upgrade --codec", strPlan, bYes);
    BeginTransfer(Text(bBoot ? msg::kProgressUpgradeBoot : msg::kProgressUpgradeCodec, {strImage}));
    // Cleared just before the call, so that an error read by LibraryFailure belongs to this
    // upgrade and not to an earlier step.
    Session::ClearError();
    int bDone = QMX560_UpgradeFirmware(nullptr, session.Handle(), bBoot ? 1 : 0, nParam, strBinary.c_str(),
                                       strImage.c_str());
    // Ends the progress display on success and failure alike, before the error is thrown or the
    // result is said.
    EndTransfer();
    if (!bDone) throw session.LibraryFailure("firmware upgrade", Op::Firmware);
    Say(Text(bBoot ? msg::kDidUpgradeBoot : msg::kDidUpgradeCodec, {strImage}));
    return kExitOk;
}

}  // namespace

void RegisterFirmwareCommands(CLI::App &app) {
    if (auto *firmware = AddCommand(app, "firmware", "Firmware of the player")) {
        firmware->require_subcommand(1);
        static bool bBoot = false, bCodec = false;
        static std::string strImage;
        static int nParam = 0;
        static bool bYes = false;
        auto *upgrade = firmware->add_subcommand("upgrade", "Upgrade the boot code or the codec firmware");
        auto *bootFlag = upgrade->add_flag("--boot", bBoot, "The image is boot code");
        auto *codecFlag = upgrade->add_flag("--codec", bCodec, "The image is codec firmware");
        // The parser refuses both flags together, and the callback refuses neither. Exactly one is
        // therefore set when CmdFirmware runs, which is why bBoot alone can stand for the choice.
        bootFlag->excludes(codecFlag);
        upgrade->add_option("IMAGE", strImage, "Binary image, or Intel HEX when it ends in .hex")->required();
        upgrade->add_option("--param", nParam, "Upgrade parameter passed to the player (its low byte)");
        upgrade->add_flag("-y,--yes", bYes, msg::kYesOption);
        upgrade->callback([] {
            if (!bBoot && !bCodec) throw CLI::ValidationError("firmware upgrade", msg::kGiveBootOrCodec);
            Choose([](Session &s) { return CmdFirmware(s, bBoot, strImage, nParam, bYes); }, kCancellable | kAnyTarget);
        });
    }

    static std::string strHexIn, strHexOut;
    // Kept as text and parsed in the callback, since the address may be written in more than one
    // base.
    static std::string strHexStart = "0";
    if (auto *hex2bin = AddCommand(app, "hex2bin", "Convert an Intel HEX file to a flat binary image (no player)")) {
        hex2bin->add_option("IN", strHexIn, "Intel HEX file")->required();
        hex2bin->add_option("OUT", strHexOut, "Binary file to write")->required();
        static bool bLenient = false;
        hex2bin->add_flag("--lenient", bLenient, "Convert a damaged file as the library does, without the strict check");
        hex2bin->add_option("--start", strHexStart, "Address of the image's first byte (0x... for hexadecimal)")
            ->type_name("ADDR");
        hex2bin->callback([] {
            Choose(
                [](Session &) {
                    char *lpszEnd = nullptr;
                    // Base 0 lets the prefix choose: "0x10" is 16, "10" is ten, and a leading zero
                    // means octal, so "010" is 8.
                    unsigned long dwStart = std::strtoul(strHexStart.c_str(), &lpszEnd, 0);
                    // Refuses text with no number in it, anything left after the number, as in
                    // "12k", and values above 32 bits, which the cast below would cut short.
                    if (lpszEnd == strHexStart.c_str() || *lpszEnd != '\0' || dwStart > 0xFFFFFFFFul)
                        throw Failure{kExitUsage, Text(msg::kBadStart, {strHexStart})};
                    return CmdHex2bin(strHexIn, strHexOut, static_cast<unsigned int>(dwStart), bLenient);
                },
                kNoPlayer);
        });
    }
}

}  // namespace qmx560::cli
