/* layout_probe.c - prints the size and the field offsets of every record the
 * Python package lays out through ctypes, as the C compiler lays them out from
 * the public header, for test_layout.py to compare. */
#include <stddef.h>
#include <stdio.h>

#include "qmx560usb.h"

/* The # operator turns the argument into text exactly as spelled, so RECORD(QMX560_ENTRY) prints
   "QMX560_ENTRY size " and the number. The cast is needed because sizeof yields size_t, which can
   be wider than the unsigned that %u reads. */
#define RECORD(type) printf("%s size %u\n", #type, (unsigned)sizeof(type))
/* One line per field, as "type.field offset" in bytes from the start of the record. offsetof is
   resolved by the compiler, so no record is ever created, and a field renamed in the header stops
   the build here. */
#define FIELD(type, field) printf("%s.%s %u\n", #type, #field, (unsigned)offsetof(type, field))

int main(void) {
    /* The lists are kept by hand: a field added to a record prints no offset until it gets its own
       FIELD, though the size line may already change. */
    RECORD(QMX560_ENTRY);
    FIELD(QMX560_ENTRY, szName); FIELD(QMX560_ENTRY, szExt); FIELD(QMX560_ENTRY, bAttr);
    FIELD(QMX560_ENTRY, bReserved); FIELD(QMX560_ENTRY, bLongNameError); FIELD(QMX560_ENTRY, bCrtTimeTenth);
    FIELD(QMX560_ENTRY, bUnused17); FIELD(QMX560_ENTRY, wCrtTime); FIELD(QMX560_ENTRY, wCrtDate);
    FIELD(QMX560_ENTRY, wLstAccDate); FIELD(QMX560_ENTRY, wWrtTime); FIELD(QMX560_ENTRY, wWrtDate);
    FIELD(QMX560_ENTRY, dwFirstCluster); FIELD(QMX560_ENTRY, dwFileSize); FIELD(QMX560_ENTRY, szLongFileName);
    /* Filler fields are printed too, which pins where each gap begins. */
    FIELD(QMX560_ENTRY, abUnused297);
    RECORD(QMX560_DRIVEINFO);
    FIELD(QMX560_DRIVEINFO, nFileCount); FIELD(QMX560_DRIVEINFO, nValue1); FIELD(QMX560_DRIVEINFO, nValue2);
    FIELD(QMX560_DRIVEINFO, nSlotsMissing); FIELD(QMX560_DRIVEINFO, nFilesMet); FIELD(QMX560_DRIVEINFO, nDirsMet);
    RECORD(QMX560_FONTINFO);
    FIELD(QMX560_FONTINFO, szFontName); FIELD(QMX560_FONTINFO, abUnused261); FIELD(QMX560_FONTINFO, dwFontSize);
    RECORD(QMX560_MEDIUMINFO);
    FIELD(QMX560_MEDIUMINFO, abAnswer); FIELD(QMX560_MEDIUMINFO, abZero);
    RECORD(QMX560_WINDOW_EVENT);
    FIELD(QMX560_WINDOW_EVENT, dwSize); FIELD(QMX560_WINDOW_EVENT, nKind); FIELD(QMX560_WINDOW_EVENT, dwWindowId);
    FIELD(QMX560_WINDOW_EVENT, nTemplateId); FIELD(QMX560_WINDOW_EVENT, nControlId); FIELD(QMX560_WINDOW_EVENT, nLine);
    FIELD(QMX560_WINDOW_EVENT, lpszText); FIELD(QMX560_WINDOW_EVENT, lpszTitle); FIELD(QMX560_WINDOW_EVENT, lpszIndex);
    FIELD(QMX560_WINDOW_EVENT, lpszStatus); FIELD(QMX560_WINDOW_EVENT, lpszCaption); FIELD(QMX560_WINDOW_EVENT, dwLow);
    FIELD(QMX560_WINDOW_EVENT, dwHigh); FIELD(QMX560_WINDOW_EVENT, dwPosition); FIELD(QMX560_WINDOW_EVENT, dwFlags);
    return 0;
}
