/*
 * Builds the record that describes one shared file to other users, and declares store types for
 * file size and audio data. The record takes its size, bitrate and bitrate mode from items
 * connected to the file, while its name comes from the caller: a full path for search answers, a
 * bare name for share lists.
 */
#include "sharing/SharedFileInfo.h"

#include "sharing/SharedFileTypes.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"

FileInfo MakeSharedFileInfo(const ItemPtr& i_file, const std::string& i_name)
{
    FileInfo l_record;
    l_record.m_name = i_name;
    l_record.m_size = i_file["shared_file_size"].AsInt64();
    if (GetFileExtension(i_name) != "mp3")
        return l_record;
    l_record.m_attributes.m_extension = "mp3";
    // Files the analysis has not reached yet carry neither and go out with the extension alone.
    if (const ItemPtr l_bitrate = i_file.HasItem("bitrate"); l_bitrate.IsNotNull())
        l_record.m_attributes.m_attributes.emplace_back(AttributeMap::c_bitrate, l_bitrate.AsInt());
    // Any mode other than "vbr" is sent as 0.
    if (const ItemPtr l_mode = i_file.HasItem("bitrate_mode"); l_mode.IsNotNull())
        l_record.m_attributes.m_attributes.emplace_back(AttributeMap::c_bitrateMode,
                                                        l_mode.AsStdString() == "vbr" ? 1 : 0);
    return l_record;
}

void DeclareFileSizeType()
{
    if (!d.HasType("file_size"))
        d.NewType("file_size", 2, false, true);
}

void DeclareAudioTypes()
{
    // The first type stands for all six: a name added to the list below is not declared in a store
    // that already has "mpeg_version".
    if (d.HasType("mpeg_version"))
        return;
    for (const char* lp_name :
         {"mpeg_version", "channel_mode", "audio_frequency", "bitrate_mode", "bitrate", "length_seconds"})
        d.NewType(lp_name, 2, false, true);
}
