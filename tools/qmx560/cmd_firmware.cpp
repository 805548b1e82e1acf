// cmd_firmware.cpp - the qmx560 client's firmware commands: firmware upgrade (boot
// code or codec firmware, from a binary or an Intel HEX image) and hex2bin.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "commands.h"
#include "host_output.h"

namespace qmx560::cli {

namespace {

int CmdHex2bin(const std::string &strIn, const std::string &strOut, unsigned int dwStart) {
    // Tested first so that an unreadable input is reported with the system's reason and not as a
    // failed conversion.
    if (access(strIn.c_str(), R_OK) != 0) throw HostFailure(strIn, errno);
    if (!ConvertHexToBin(strIn.c_str(), strOut.c_str(), dwStart))
        throw Failure{kExitHostFile, Text(msg::kHexNotConverted, {strIn, strOut})};
    Say(Text(msg::kDidHex2bin, {strIn, strOut}));
    return kExitOk;
}

int CmdFirmware(Session &session, bool bBoot, const std::string &strImage, int nParam) {
    if (access(strImage.c_str(), R_OK) != 0) throw HostFailure(strImage, errno);
    // Declared at function level because a converted image lies in this directory and must remain
    // there until the upgrade call returns.
    TempDir temp;
    std::string strBinary = strImage;
    // The ending of the name alone decides, in either case of letters; an Intel HEX file with
    // another ending is passed on unconverted.
    if (EndsWithNoCase(strImage, ".hex")) {
        strBinary = temp.Path() + "/image.bin";
        if (!ConvertHexToBin(strImage.c_str(), strBinary.c_str(), 0))
            throw Failure{kExitHostFile, Text(msg::kNotHex, {strImage})};
    }
    session.BeginTransfer(Text(bBoot ? msg::kProgressUpgradeBoot : msg::kProgressUpgradeCodec, {strImage}));
    Session::ClearError();
    // The library gets both the path of the binary to read and the name the user gave, which
    // differ after a conversion.
    int bDone = QMX560_UpgradeFirmware(nullptr, session.Handle(), bBoot ? 1 : 0, nParam, strBinary.c_str(),
                                       strImage.c_str());
    // Ends the transfer on success and failure alike, before the failure is thrown.
    session.EndTransfer();
    if (!bDone) throw session.LibraryFailure("firmware upgrade", Op::Firmware);
    Say(Text(bBoot ? msg::kDidUpgradeBoot : msg::kDidUpgradeCodec, {strImage}));
    return kExitOk;
}

}  // namespace

void RegisterFirmwareCommands(CLI::App &app) {
    auto *firmware = app.add_subcommand("firmware", "Firmware of the player");
    firmware->require_subcommand(1);
    static bool bBoot = false, bCodec = false;
    static std::string strImage;
    static int nParam = 0;
    auto *upgrade = firmware->add_subcommand("upgrade", "Upgrade the boot code or the codec firmware");
    auto *bootFlag = upgrade->add_flag("--boot", bBoot, "The image is boot code");
    auto *codecFlag = upgrade->add_flag("--codec", bCodec, "The image is codec firmware");
    // Rules out both flags together; the callback below rules out neither, so exactly one is set
    // when CmdFirmware runs.
    bootFlag->excludes(codecFlag);
    upgrade->add_option("IMAGE", strImage, "Binary image, or Intel HEX when it ends in .hex")->required();
    upgrade->add_option("--param", nParam, "Upgrade parameter passed to the player (its low byte)");
    upgrade->callback([] {
        if (!bBoot && !bCodec) throw CLI::ValidationError("firmware upgrade", msg::kGiveBootOrCodec);
        Choose([](Session &s) { return CmdFirmware(s, bBoot, strImage, nParam); }, kCancellable);
    });

    static std::string strHexIn, strHexOut;
    // Kept as text so that the callback can accept several number bases and reject trailing
    // characters itself.
    static std::string strHexStart = "0";
    auto *hex2bin = app.add_subcommand("hex2bin", "Convert an Intel HEX file to a flat binary image (no player)");
    hex2bin->add_option("IN", strHexIn, "Intel HEX file")->required();
    hex2bin->add_option("OUT", strHexOut, "Binary file to write")->required();
    hex2bin->add_option("--start", strHexStart, "Address of the image's first byte (0x... for hexadecimal)")
        ->type_name("ADDR");
    hex2bin->callback([] {
        Choose(
            [](Session &) {
                char *lpszEnd = nullptr;
                // Base 0 takes the base from the prefix: "256" and "0x100" both give 256, while
                // "010" is octal and gives 8.
                unsigned long dwStart = std::strtoul(strHexStart.c_str(), &lpszEnd, 0);
                // Refuses text with no number, text left over as in "12k", and values above 32
                // bits where unsigned long is wider, which the cast below would cut short.
                if (lpszEnd == strHexStart.c_str() || *lpszEnd != '\0' || dwStart > 0xFFFFFFFFul)
                    throw Failure{kExitUsage, Text(msg::kBadStart, {strHexStart})};
                return CmdHex2bin(strHexIn, strHexOut, static_cast<unsigned int>(dwStart));
            },
            kNoPlayer);
    });
}

}  // namespace qmx560::cli
