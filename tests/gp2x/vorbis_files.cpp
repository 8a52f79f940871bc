/*
 * Builds Ogg Vorbis test files in memory. Encode runs one tone through libvorbisenc into Ogg pages
 * appended to a shared string. VorbisChain calls Encode once per stream with increasing serial
 * numbers, so the streams follow one another as a chained file. Each stream's header pages are
 * flushed before its audio, and the loop stops at its end-of-stream page.
 */
#include "vorbis_files.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>

namespace sound_files {

namespace {

// A page is its header bytes followed by its body bytes, in that order.
void Append(std::string& out, const ogg_page& page) {
    out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
}

// One logical stream, appended to `out`; false when the encoder refuses its rate and channels.
bool Encode(const VorbisStream& s, int serial, std::string& out) {
    vorbis_info info;
    vorbis_info_init(&info);
    // Quality 0.2 VBR. A channel count below one is refused before the encoder sees it, and info
    // is cleared on either failure.
    if (s.channels < 1 || vorbis_encode_init_vbr(&info, s.channels, static_cast<long>(s.rate), 0.2f) != 0) {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "TITLE", "tone");
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);

    ogg_packet id, comments, codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &id, &comments, &codebooks);
    ogg_stream_packetin(&stream, &id);
    ogg_stream_packetin(&stream, &comments);
    ogg_stream_packetin(&stream, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0) Append(out, page);  // the audio starts on a page of its own

    // Frames to encode: 1 s at 22050 Hz gives 22050, that is 21 full chunks of 1024 and then one
    // of 546.
    const long frames = std::lround(s.seconds * s.rate);
    constexpr int kChunk = 1024;
    long done = 0;
    bool ended = false;
    while (!ended) {
        // Once every frame is in, n is 0; with zero seconds it is 0 on the first pass.
        const int n = static_cast<int>(std::min<long>(kChunk, frames - done));
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, n);
            for (int i = 0; i < n; ++i) {
                // 441 Hz at half scale, taken at the absolute frame index so the sine continues
                // across chunks.
                const auto v = static_cast<float>(0.5 * std::sin(2 * 3.14159265358979323846 * 441.0 * static_cast<double>(done + i) / s.rate));
                for (int c = 0; c < s.channels; ++c) buffer[c][i] = v;
            }
            done += n;
        }
        // Writing 0 frames tells the encoder the input has ended, after which it drains its last
        // blocks and marks the final page end-of-stream.
        vorbis_analysis_wrote(&dsp, n > 0 ? n : 0);
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    Append(out, page);
                    if (ogg_page_eos(&page)) ended = true;
                }
            }
        }
        // Input over but no end-of-stream page seen: whatever the stream still holds is flushed
        // and the loop stops rather than going round again.
        if (n <= 0 && !ended) {
            while (ogg_stream_flush(&stream, &page) != 0) Append(out, page);
            ended = true;
        }
    }

    // Released in the reverse order of their set-up.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}

}  // namespace

std::string VorbisChain(const std::vector<VorbisStream>& streams) {
    std::string out;
    int serial = 0x50C0;
    for (const VorbisStream& s : streams)
        if (!Encode(s, serial++, out)) return {};
    return out;
}

std::string VorbisFile(uint32_t rate, int channels, double seconds, int chainedStreams) {
    // A count of zero or less still gives one stream.
    return VorbisChain(std::vector<VorbisStream>(static_cast<size_t>(chainedStreams > 0 ? chainedStreams : 1), {rate, channels, seconds}));
}

}  // namespace sound_files
