// The `user_share` structure of a share list, built a slice at a time: a list of millions of files is
// far too much to enter the store in one turn, and a browse tab must not hold the window that long. Every
// slice goes on exactly where the last one stopped, in the order of the list, so a share built over many
// turns of the event loop is item for item the one a single pass builds.
#pragma once

#include "sharing/AttributeItems.h"
#include "sharing/FileInfoMap.h"
#include "store/Data.h"

struct UserShareTypes;

#include <cstddef>
#include <initializer_list>

class ShareDataBuilder
{
public:
    // The list is kept as it is, and must outlive the builder.
    explicit ShareDataBuilder(const FileInfoMap& i_share);
    // The list was moved into `i_moved` by its move constructor, which keeps every node, so the place the
    // build stands at stays valid.
    void Rebind(const FileInfoMap& i_moved) { mp_list = &i_moved; }
    ShareDataBuilder(const ShareDataBuilder&) = delete;
    ShareDataBuilder& operator=(const ShareDataBuilder&) = delete;

    // The new `user_share`, connected to nothing but its folders; it exists from the start.
    ItemPtr Share() const { return m_share; }
    // Adds at most `i_steps` folders and files; true while more is left, false once the whole list is in the
    // store or the build was stopped. What a handler throws goes on up, with the build already past the
    // folder or file it was entering, which is dropped (a folder with its files): the next step goes on after
    // it.
    bool Step(size_t i_steps);
    // Nothing more is entered: what the builder holds may be going. Called by a handler of the store from
    // inside a step, the step touches none of its handles again and returns; the owner deletes the builder
    // once the step is over, never inside it.
    void Stop() { m_stopped = true; }
    bool IsStopped() const { return m_stopped; }

private:
    // Runs the work of one entry; if it throws, the items it made leave `i_owner` and go, and what was thrown
    // goes on up.
    template <class Work>
    void DropOnThrow(const ItemPtr& i_owner, std::initializer_list<const ItemPtr*> i_made, Work i_work);

    const FileInfoMap* mp_list;
    FileInfoMap::const_iterator m_folder;
    std::set<FileInfo>::const_iterator m_record;
    bool m_folderStarted = false;
    bool m_stopped = false;
    const UserShareTypes& m_types;
    ItemPtr m_share;
    ItemPtr m_folderItem;
    AttributeItems m_attributeItems;
};
