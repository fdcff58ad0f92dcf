// Peer wire benchmark: 1,000 frames of 1 MB encoded and decoded plain and obfuscated, against memcpy of the
// same bytes; a share list of 100,000 files built and packed, and unpacked again, against zlib's own
// compress2 and uncompress of the same body in the same run; the same list read straight from its packed
// bytes (checked and counted, then built) against unpacking it whole and reading the body, in time and in
// memory held once read; the packed size, and the number of files at which a share list reaches the frame
// limit. Prints its figures; run by hand on a Release build.
#include "BenchPlatform.h"
#include "peers/PeerFrameReader.h"
#include "peers/PeerFraming.h"
#include "sharing/CompressedBody.h"
#include "sharing/SharedFileMessages.h"
#include "store/Limits.h"

#include <QBuffer>

#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// The best of a few runs: the figure least disturbed by the other work on the machine.
double Best(int i_runs, const std::function<void()>& i_work)
{
    // Starts above any real duration, so the first run replaces it. With i_runs at 0 the work
    // never runs and 1e30 comes back.
    double l_best = 1e30;
    for (int l_run = 0; l_run < i_runs; ++l_run)
    {
        const auto l_start = Clock::now();
        i_work();
        l_best = std::min(l_best, std::chrono::duration<double>(Clock::now() - l_start).count());
    }
    return l_best;
}

// Prints a measured time beside its baseline and their quotient: 0.30 s against 0.10 s gives ratio
// 3.00, so a larger figure is slower.
void Row(const char* ip_what, double i_seconds, double i_baseline, const char* ip_baselineName)
{
    std::printf("  %-44s %9.3f s   %-18s %9.3f s   ratio %5.2f\n", ip_what, i_seconds, ip_baselineName,
                i_baseline, i_seconds / i_baseline);
}

// Each timed loop that adds to this makes its result observable, because accesses to a volatile
// cannot be dropped. Without it the optimiser could remove a copy whose target nobody reads.
volatile unsigned g_sink = 0;

void Frames()
{
    const int l_frames = QuickOr(50, 1000);
    const size_t l_size = 1 << 20;
    std::vector<char> l_body(l_size);
    // The multiplier is odd, so the bytes pass through all 256 values before repeating: index 0
    // gives 7, index 1 gives 138, and index 2 gives 269, stored as 13.
    for (size_t l_i = 0; l_i < l_size; ++l_i)
        l_body[l_i] = static_cast<char>(l_i * 131 + 7);
    std::vector<char> l_target(l_size + 8);

    std::printf("1,000 frames of 1 MiB\n");
    // The baseline for every row of this function: one copy of the body per frame into a buffer
    // allocated beforehand, so no allocation is counted.
    const double l_memcpy = Best(3,
                                 [&]
                                 {
                                     for (int l_i = 0; l_i < l_frames; ++l_i)
                                     {
                                         std::memcpy(l_target.data(), l_body.data(), l_size);
                                         // Reads a byte of the copy at a position that moves with
                                         // the frame number. The modulo keeps the index inside the
                                         // copied part for any frame count.
                                         g_sink += static_cast<unsigned char>(l_target[size_t(l_i) % l_size]);
                                     }
                                 });
    const double l_plain =
        Best(3,
             [&]
             {
                 // Every pass builds a new frame and drops it after taking its size, so creating
                 // and freeing the result is part of the encoding time.
                 for (int l_i = 0; l_i < l_frames; ++l_i)
                     g_sink += static_cast<unsigned>(BuildPeerFrame(l_body.data(), l_size, false).size());
             });
    const double l_obfuscated =
        Best(3,
             [&]
             {
                 // The last argument changes with the frame number, so successive frames are not
                 // built from identical input.
                 for (int l_i = 0; l_i < l_frames; ++l_i)
                     g_sink += static_cast<unsigned>(
                         BuildObfuscatedPeerFrame(l_body.data(), l_size, 0x12345678u + l_i).size());
             });

    // Measures decoding without a socket: one frame is encoded before the clock starts, then read
    // l_frames times from memory. A single reader serves a whole run, so after handing over a
    // frame it has to be ready for the next.
    auto l_decode = [&](bool i_obfuscated)
    {
        const QByteArray l_frame = i_obfuscated ? BuildObfuscatedPeerFrame(l_body.data(), l_size, 0x2468aceu)
                                                : BuildPeerFrame(l_body.data(), l_size, false);
        return Best(3,
                    [&]
                    {
                        PeerFrameReader l_reader;
                        l_reader.SetObfuscated(i_obfuscated);
                        QBuffer l_device;
                        // QBuffer refuses new data while it is open, so this has to come before
                        // open().
                        l_device.setData(l_frame);
                        l_device.open(QIODevice::ReadOnly);
                        for (int l_i = 0; l_i < l_frames; ++l_i)
                        {
                            // Rewinds to the start of the same frame, which makes all its bytes
                            // readable again. The available count is therefore set back to the
                            // full frame size for each pass.
                            l_device.seek(0);
                            qint64 l_available = l_frame.size();
                            while (l_reader.Next(l_device, l_available) != PeerFrameReader::Step::Frame)
                            {
                            }
                            const MemStream l_message = l_reader.Message();
                            // Uses the pass number as an index into the message, so l_frames must
                            // stay below the body size; 1,000 against 1,048,576 leaves ample room.
                            g_sink += static_cast<unsigned char>(l_message.GetReadBuffer()[l_i]);
                        }
                    });
    };
    const double l_plainRead = l_decode(false);
    const double l_obfuscatedRead = l_decode(true);

    Row("encode plain", l_plain, l_memcpy, "memcpy");
    Row("encode obfuscated", l_obfuscated, l_memcpy, "memcpy");
    Row("decode plain", l_plainRead, l_memcpy, "memcpy");
    Row("decode obfuscated", l_obfuscatedRead, l_memcpy, "memcpy");
    std::printf("  goals: plain within 3x memcpy (encode %.2f, decode %.2f); obfuscated within 2x plain "
                "(encode %.2f, decode %.2f)\n",
                l_plain / l_memcpy, l_plainRead / l_memcpy, l_obfuscated / l_plain,
                l_obfuscatedRead / l_plainRead);
}

// Builds a share with 100 files to a folder and ten album folders to an artist. File 1234 lands in
// folder 12, so its path is "Music\Artist 1\Album 12" and its name starts with "35 - Track title
// number 71755".
FileInfoMap Share(int i_files)
{
    FileInfoMap l_share;
    const int l_perFolder = 100;
    for (int l_index = 0; l_index < i_files; ++l_index)
    {
        const int l_folder = l_index / l_perFolder;
        const std::string l_path =
            "Music\\Artist " + std::to_string(l_folder / 10) + "\\Album " + std::to_string(l_folder);
        FileInfo l_file;
        // The leading track number runs from 1 to 100 within a folder, which keeps the names there
        // distinct. The multiplication scatters the title numbers, so neighbouring files do not
        // simply count upwards.
        l_file.m_name = std::to_string(l_index % l_perFolder + 1) + " - Track title number " +
                        std::to_string(l_index * 7919 % 100003) + ".mp3";
        l_file.m_size = 3000000 + (l_index * 104729) % 9000000;
        l_file.m_attributes.m_extension = "mp3";
        // The first value cycles through 128 to 320 in steps of 32, and the second is 1 for every
        // third file. File 1234 gets 192 and 0.
        l_file.m_attributes.m_attributes = {{0, 128 + 32 * (l_index % 7)}, {2, l_index % 3 == 0 ? 1 : 0}};
        l_share[l_path].insert(l_file);
    }
    return l_share;
}

// Prepares one body and one packed copy of it, then times each way of writing or reading them. The
// packed bytes left by the compress2 runs feed all the unpacking below, so that step must come
// first.
void ShareList()
{
    const int l_files = QuickOr(2000, 100000);
    const FileInfoMap l_share = Share(l_files);
    // The uncompressed body, written as the share followed by a default translation table. It is
    // the input for compress2, and its length sizes the buffer for uncompress.
    MemStream l_body;
    l_body.Write(l_share);
    l_body.Write(AttributeTranslationTable());
    const size_t l_bodySize = l_body.GetWriteIndex();

    std::printf("share list of %d files (body %zu bytes)\n", l_files, l_bodySize);
    // compressBound gives zlib's worst case for this length, so compress2 cannot run out of room
    // even if the body does not shrink.
    std::vector<unsigned char> l_packed(compressBound(static_cast<uLong>(l_bodySize)));
    uLongf l_packedSize = 0;
    const double l_compress =
        Best(3,
             [&]
             {
                 // compress2 takes the buffer's capacity in this variable and returns the packed
                 // length in it. Without the reset, the second run would be offered only the first
                 // run's packed length as capacity.
                 l_packedSize = static_cast<uLongf>(l_packed.size());
                 compress2(l_packed.data(), &l_packedSize, reinterpret_cast<const Bytef*>(l_body.GetBuffer()),
                           static_cast<uLong>(l_bodySize), 9);
             });
    MemStream l_message;
    // The share itself was built earlier, so this covers only turning it into a packed message, to
    // set against compress2 working on a finished body.
    const double l_build =
        Best(3, [&] { BuildShareListMessage(l_share, AttributeTranslationTable(), l_message); });

    std::vector<unsigned char> l_unpacked(l_bodySize);
    // The zlib baseline unpacks into a buffer already of the exact size, whereas InflateCapped
    // below fills a stream that starts empty in each run.
    const double l_uncompress =
        Best(5,
             [&]
             {
                 uLongf l_size = static_cast<uLongf>(l_unpacked.size());
                 uncompress(l_unpacked.data(), &l_size, l_packed.data(), l_packedSize);
                 g_sink += static_cast<unsigned>(l_size);
             });
    const double l_inflate = Best(5,
                                  [&]
                                  {
                                      MemStream l_out;
                                      if (InflateCapped(reinterpret_cast<const char*>(l_packed.data()),
                                                        l_packedSize, l_out) != InflateResult::Ok)
                                          std::printf("  unpack failed\n");
                                      g_sink += static_cast<unsigned>(l_out.GetPendingReadLength());
                                  });
    // Unpacked once outside the clock, so that l_read leaves decompression out.
    MemStream l_unpackedBody;
    InflateCapped(reinterpret_cast<const char*>(l_packed.data()), l_packedSize, l_unpackedBody);
    const double l_read =
        Best(3,
             [&]
             {
                 // Each run reads from its own copy and so starts at the beginning of the body.
                 // The copying is inside the timed work and counts towards l_read.
                 MemStream l_copy;
                 l_copy.WriteBuffer(l_unpackedBody.GetBuffer(), l_unpackedBody.GetWriteIndex());
                 FileInfoMap l_back;
                 AttributeTranslationTable l_table;
                 ReadShareListBody(l_copy, l_back, l_table);
                 g_sink += static_cast<unsigned>(l_back.size());
             });

    // The records are built and also destroyed inside the timed work, here and in the l_whole
    // runs, so both sides of the comparison carry the same clean-up.
    const double l_streamed = Best(3,
                                   [&]
                                   {
                                       FileInfoMap l_back;
                                       AttributeTranslationTable l_table;
                                       InflateResult l_inflate = InflateResult::Ok;
                                       ShareListCounts l_counts;
                                       UnpackShareList(reinterpret_cast<const char*>(l_packed.data()),
                                                       l_packedSize, &l_back, &l_table, l_counts, l_inflate);
                                       g_sink += static_cast<unsigned>(l_back.size());
                                   });
    const double l_whole =
        Best(3,
             [&]
             {
                 MemStream l_out;
                 InflateCapped(reinterpret_cast<const char*>(l_packed.data()), l_packedSize, l_out);
                 FileInfoMap l_back;
                 AttributeTranslationTable l_table;
                 ReadShareListBody(l_out, l_back, l_table);
                 g_sink += static_cast<unsigned>(l_back.size());
             });
    // Memory in use the moment the records are read, heap and mapped blocks together.
    auto l_inUse = [] { return long((mallinfo2().uordblks + mallinfo2().hblkhd) / 1024); };
    // Each way is measured in its own block, so the objects of the first are destroyed before the
    // second takes its starting figure.
    long l_wholeHeld = 0;
    long l_streamHeld = 0;
    {
        const long l_start = l_inUse();
        MemStream l_out;
        InflateCapped(reinterpret_cast<const char*>(l_packed.data()), l_packedSize, l_out);
        FileInfoMap l_back;
        AttributeTranslationTable l_table;
        ReadShareListBody(l_out, l_back, l_table);
        // Taken while l_out is still alive, so the unpacked body counts as held along with the
        // records. The block below has no such stream of its own.
        l_wholeHeld = l_inUse() - l_start;
    }
    {
        const long l_start = l_inUse();
        FileInfoMap l_back;
        AttributeTranslationTable l_table;
        InflateResult l_inflate = InflateResult::Ok;
        ShareListCounts l_counts;
        UnpackShareList(reinterpret_cast<const char*>(l_packed.data()), l_packedSize, &l_back, &l_table, l_counts,
                        l_inflate);
        l_streamHeld = l_inUse() - l_start;
    }

    Row("build and pack (writing + compress2 9)", l_build, l_compress, "compress2 alone");
    Row("capped unpack", l_inflate, l_uncompress, "uncompress");
    std::printf("  reading the unpacked body into records: %.3f s\n", l_read);
    Row("read from the packed bytes (check and count, then build)", l_streamed, l_whole,
        "unpack whole, then read");
    // The lower bound of 1 keeps the division valid if the measured difference comes out as zero
    // or negative.
    std::printf(
        "  held once read: %ld KiB from the packed bytes, %ld KiB unpacking whole (%.2fx); body %zu KiB\n",
        l_streamHeld, l_wholeHeld, double(l_streamHeld) / double(std::max(1L, l_wholeHeld)),
        l_bodySize / 1024);
    // The first figure is the extra time over compress2 alone: 1.2 s against 1.0 s prints +20.0%.
    std::printf("  goals: building adds at most 20%% (%+.1f%%); unpacking within 1.5x zlib (%.2f)\n",
                (l_build / l_compress - 1) * 100, l_inflate / l_uncompress);
    const double l_perFile = double(l_packedSize) / l_files;
    std::printf("  packed size %lu bytes (%.1f bytes per file, %.1f%% of the body)\n",
                static_cast<unsigned long>(l_packedSize), l_perFile, 100.0 * l_packedSize / l_bodySize);

    // Where a share list of this kind reaches the frame limit: estimated from this list, then refined once
    // from a list of the estimated size (larger lists pack a little better per file).
    int l_estimate = static_cast<int>((Limits::peerFrameLength - 4) / l_perFile);
    // Each pass builds a list of the estimated size and scales the estimate by how far its packed
    // size is from the limit less 4 bytes. If 1,000 files packed to half of that, the next
    // estimate would be 2,000. The last estimate is printed without being built.
    for (int l_round = 0; l_round < 2; ++l_round)
    {
        MemStream l_large;
        // The quick run refines from a list of at most ten times the first one.
        if (QuickRun())
            l_estimate = std::min(l_estimate, 10 * l_files);
        BuildShareListMessage(Share(l_estimate), AttributeTranslationTable(), l_large);
        std::printf("  a list of %d files packs to %zu bytes\n", l_estimate, l_large.GetWriteIndex());
        l_estimate =
            static_cast<int>(double(l_estimate) * (Limits::peerFrameLength - 4) / l_large.GetWriteIndex());
    }
    std::printf("  frame limit %u bytes reached at about %d files\n", Limits::peerFrameLength, l_estimate);
}

} // namespace

int main(int argc, char* argv[])
{
    BenchStart(argc, argv);
    Frames();
    ShareList();
    // Reads the sink one last time. The exit status says nothing about whether the goals were met.
    return g_sink == 0xFFFFFFFFu ? 1 : 0;
}
