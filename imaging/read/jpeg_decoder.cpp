#include "jpeg_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <new>

// After jpeglib.h, whose configuration says which codes the library has (its warning for broken
// arithmetic code among them).
#include <jerror.h>
// The entropy decoder's interface, so that what each MCU of an arithmetic-coded scan takes from
// its data can be watched.
#include <jpegint.h>

namespace zarvex::jpeg {

void Progression::Add(const jpeg_decompress_struct& info)
{
    for (int i = 0; i < info.comps_in_scan; ++i) {
        signed char* bits = lowestBit[info.cur_comp_info[i]->component_index];
        for (int k = std::max(info.Ss, 0); k <= std::min(info.Se, DCTSIZE2 - 1); ++k)
            if (bits[k] < 0 || info.Al < bits[k])
                bits[k] = static_cast<signed char>(info.Al);
    }
}

bool Progression::Whole(int components) const
{
    for (int c = 0; c < components; ++c) {
        if (lowestBit[c][0] < 0)
            return false;
        for (const signed char bit : lowestBit[c])
            if (bit > 0)
                return false;
    }
    return true;
}

namespace {

// Of 2100 whole files of every kind, size and quality, none had more than 40 such MCUs in a scan
// that codes its coefficients' first bits, and none more than 119 in a scan that refines them
// (the refinement of each coefficient already known takes a bit of its own, so the bits read
// ahead reach further). Cut data is missed where its zeros decode to a flat continuation, as they
// tend to at the lowest qualities, or where less of the picture than these bounds follows the
// cut; a progressive file cut in any scan but its last is refused for its progression anyway.
constexpr int kMostNewAfterEnd = 128;
constexpr int kMostRefinedAfterEnd = 512;

Decoder& DecoderOf(j_common_ptr info)
{
    return *static_cast<Decoder*>(info->client_data);
}

[[noreturn]] void Abandon(j_common_ptr info, DecodeStatus status)
{
    Decoder& d = DecoderOf(info);
    if (d.status == DecodeStatus::Ok)
        d.status = status;
    std::longjmp(d.failed, 1);
}

DecodeStatus StatusOfError(int code)
{
    switch (code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE: // a coefficient buffer beyond max_memory_to_use
        return DecodeStatus::OutOfMemory;
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
        return DecodeStatus::TooLarge;
    default:
        return DecodeStatus::Damaged;
    }
}

// Where libjpeg's reading of the file stands.
qint64 Consumed(const Decoder& d)
{
    return d.delivered - static_cast<qint64>(d.source.bytes_in_buffer);
}

// Whether decoding the MCU made nothing new of its blocks (which held before): each block's DC
// coefficient copies the one before it where the scan codes DC differences, and the rest is as
// it was.
bool DecodedNothingNew(const jpeg_decompress_struct& info, const ArithmeticScan& scan, const JBLOCK* before,
                       JBLOCKROW* blocks)
{
    const bool codesDcDifferences = info.Ss == 0 && info.Ah == 0;
    for (int b = 0; b < info.blocks_in_MCU; ++b) {
        const JCOEF* now = blocks[b][0];
        const int dc = codesDcDifferences ? scan.lastDc[info.MCU_membership[b]] : before[b][0];
        if (now[0] != dc || std::memcmp(now + 1, before[b] + 1, (DCTSIZE2 - 1) * sizeof(JCOEF)) != 0)
            return false;
    }
    return true;
}

extern "C" {

void OnError(j_common_ptr info)
{
    Abandon(info, StatusOfError(info->err->msg_code));
}

// Warnings (level -1). Data that ends before the picture does is filled with grey by libjpeg,
// at the end of the file or where a scan's data meets a marker too early; such a picture is
// not the one the user has, and neither is one whose arithmetic code is broken. The others (stray
// bytes between markers, an odd JFIF version, a bad ICC marker and the like) leave the picture as
// it is.
void OnMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace messages
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)
        Abandon(info, DecodeStatus::Damaged);
    // Data that cannot be arithmetic code: libjpeg leaves the rest of the scan (or of its restart
    // interval) empty. And arithmetic-coded data that meets another marker where a restart marker
    // belongs has ended early: libjpeg gives no other sign of it (see ArithmeticScan).
    if (code == JWRN_ARITH_BAD_CODE ||
        (code == JWRN_MUST_RESYNC && reinterpret_cast<j_decompress_ptr>(info)->arith_code))
        Abandon(info, DecodeStatus::Damaged);
    ++info->err->num_warnings;
}

void OnOutput(j_common_ptr) {} // nothing is printed

// Decodes an MCU of an arithmetic-coded scan with libjpeg's decoder, and refuses the file when
// the scan's data was cut short (see ArithmeticScan).
boolean OnDecodeMcu(j_decompress_ptr info, JBLOCKROW* blocks)
{
    Decoder& d = DecoderOf(reinterpret_cast<j_common_ptr>(info));
    ArithmeticScan& scan = d.arithmetic;
    if (scan.scan != info->input_scan_number) {
        scan = ArithmeticScan();
        scan.scan = info->input_scan_number;
        scan.start = Consumed(d);
    }
    // A restart interval has data of its own (libjpeg reads its marker within this MCU).
    if (info->restart_interval != 0 && scan.mcus > 0 && scan.mcus % info->restart_interval == 0) {
        scan.ended = false;
        scan.newSinceEnd = 0;
    }
    const bool judged = scan.ended;
    JBLOCK before[D_MAX_BLOCKS_IN_MCU];
    if (judged)
        for (int b = 0; b < info->blocks_in_MCU; ++b)
            std::memcpy(before[b], blocks[b][0], sizeof(JBLOCK));
    const boolean decoded = d.decodeMcu(info, blocks);
    if (!scan.ended && info->unread_marker != 0) {
        scan.ended = true;
        // The marker's two bytes are all the scan took: it has no data.
        const long mcusInScan = static_cast<long>(info->MCUs_per_row) * static_cast<long>(info->MCU_rows_in_scan);
        if (Consumed(d) - scan.start <= 2 && mcusInScan > 1)
            Abandon(reinterpret_cast<j_common_ptr>(info), DecodeStatus::Damaged);
    }
    if (judged && !DecodedNothingNew(*info, scan, before, blocks) &&
        ++scan.newSinceEnd > (info->Ah == 0 ? kMostNewAfterEnd : kMostRefinedAfterEnd))
        Abandon(reinterpret_cast<j_common_ptr>(info), DecodeStatus::Damaged);
    for (int b = 0; b < info->blocks_in_MCU; ++b)
        scan.lastDc[info->MCU_membership[b]] = blocks[b][0][0];
    ++scan.mcus;
    return decoded;
}

// Called as each row of coefficients is read and each row of pixels is made, as libjpeg-turbo's
// own tools count scans for -maxscans: each scan's work is added as it begins, before its data
// is read, so that a file whose scans were not counted ahead (from a pipe) is stopped there.
void OnProgress(j_common_ptr common)
{
    const auto* info = reinterpret_cast<j_decompress_ptr>(common);
    Decoder& d = DecoderOf(common);
    if (info->arith_code && info->entropy != nullptr && info->entropy->decode_mcu != OnDecodeMcu) {
        // libjpeg chose its decoder for a new scan.
        d.decodeMcu = info->entropy->decode_mcu;
        info->entropy->decode_mcu = OnDecodeMcu;
    }
    if (info->input_scan_number <= d.work.scans)
        return;
    d.work.scans = info->input_scan_number;
    for (int i = 0; i < info->comps_in_scan; ++i)
        d.work.blocks += std::uint64_t{info->cur_comp_info[i]->width_in_blocks} * info->cur_comp_info[i]->height_in_blocks;
    if (!d.work.WithinBounds())
        Abandon(common, DecodeStatus::TooManyScans);
    d.progression.Add(*info);
}

void OnInitSource(j_decompress_ptr) {}

boolean OnFillInput(j_decompress_ptr info)
{
    Decoder& d = DecoderOf(reinterpret_cast<j_common_ptr>(info));
    const qint64 n = d.device->read(reinterpret_cast<char*>(d.input), kInputChunk);
    if (n < 0)
        Abandon(reinterpret_cast<j_common_ptr>(info), DecodeStatus::ReadError);
    d.source.next_input_byte = d.input;
    d.source.bytes_in_buffer = static_cast<std::size_t>(n);
    d.delivered += n;
    if (n == 0) {
        WARNMS(info, JWRN_JPEG_EOF); // refuses the file: OnMessage does not return
        // Were it to return, libjpeg would end the data where it stopped, as its own sources do.
        d.input[0] = 0xFF;
        d.input[1] = JPEG_EOI;
        d.source.bytes_in_buffer = 2;
    }
    return TRUE;
}

void OnSkipInput(j_decompress_ptr info, long count)
{
    Decoder& d = DecoderOf(reinterpret_cast<j_common_ptr>(info));
    if (count <= 0)
        return;
    const auto n = static_cast<std::size_t>(count);
    if (n <= d.source.bytes_in_buffer) {
        d.source.next_input_byte += n;
        d.source.bytes_in_buffer -= n;
        return;
    }
    const qint64 beyond = static_cast<qint64>(n - d.source.bytes_in_buffer);
    d.source.bytes_in_buffer = 0;
    d.delivered += beyond;
    if (d.device->skip(beyond) != beyond) {
        WARNMS(info, JWRN_JPEG_EOF); // does not return
    }
}

void OnTermSource(j_decompress_ptr) {}

} // extern "C"

} // namespace

void DecoderDeleter::operator()(Decoder* d) const
{
    if (d->created)
        jpeg_destroy_decompress(&d->info);
    std::free(d->strip);
    delete d;
}

DecoderPtr NewDecoder(QIODevice& device)
{
    DecoderPtr d(new (std::nothrow) Decoder);
    if (!d)
        return d;
    d->device = &device;
    d->info.err = jpeg_std_error(&d->errors);
    d->errors.error_exit = OnError;
    d->errors.emit_message = OnMessage;
    d->errors.output_message = OnOutput;
    d->source.init_source = OnInitSource;
    d->source.fill_input_buffer = OnFillInput;
    d->source.skip_input_data = OnSkipInput;
    d->source.resync_to_restart = jpeg_resync_to_restart;
    d->source.term_source = OnTermSource;
    d->source.next_input_byte = nullptr;
    d->source.bytes_in_buffer = 0;
    d->progress.progress_monitor = OnProgress;
    return d;
}

bool Run(Decoder& d, void (*step)(Decoder&))
{
    if (setjmp(d.failed) != 0)
        return false;
    step(d);
    return true;
}

DecodeResult FailureOf(const Decoder& d)
{
    DecodeResult r(d.status == DecodeStatus::Ok ? DecodeStatus::Damaged : d.status);
    if (r.status == DecodeStatus::TooLarge)
        r.claimed = QSize(static_cast<int>(std::min<JDIMENSION>(d.info.image_width, 0x7FFFFFFF)),
                          static_cast<int>(std::min<JDIMENSION>(d.info.image_height, 0x7FFFFFFF)));
    return r;
}

} // namespace zarvex::jpeg
