/*
 * Ties each member of the handle set to the store name of its type and hands the filled set out
 * through TransferRows. The names include the six node types that TransfersForm::Init declares, so
 * those declarations have to come before the first call.
 */
#include "transfer_views/TransferRowTypes.h"

#include "store/TypeHandles.h"

namespace
{
// Each line names its member, so the order here need not follow the struct. A member added to the
// struct without a line here keeps its null pointer.
const TypeHandle<TransferRowTypes> c_rowTypeNames[] = {
    {&TransferRowTypes::downloadUserNode, "download_list_user_node"},
    {&TransferRowTypes::downloadFolderNode, "download_list_folder_node"},
    {&TransferRowTypes::downloadNode, "download_list_node"},
    {&TransferRowTypes::uploadUserNode, "upload_list_user_node"},
    {&TransferRowTypes::uploadFolderNode, "upload_list_folder_node"},
    {&TransferRowTypes::uploadNode, "upload_list_node"},
    {&TransferRowTypes::downloadStatus, "download_entry_status"},
    {&TransferRowTypes::uploadStatus, "upload_entry_status"},
    {&TransferRowTypes::writePosition, "write_position"},
    {&TransferRowTypes::readPosition, "read_position"},
    {&TransferRowTypes::fileSize, "file_size"},
    {&TransferRowTypes::sharedFile, "shared_file"},
    {&TransferRowTypes::sharedFileFolder, "shared_file_folder"},
    {&TransferRowTypes::sharedFileName, "shared_file_name"},
    {&TransferRowTypes::sharedFileSize, "shared_file_size"},
    {&TransferRowTypes::bytesPerSecond, "bytes_per_second"},
    {&TransferRowTypes::denialReason, "denial_reason"},
    {&TransferRowTypes::placeInLine, "place_in_line"},
    {&TransferRowTypes::isOnline, "is_online"},
};
} // namespace

const TransferRowTypes& TransferRows()
{
    return HandlesOnFirstUse(c_rowTypeNames);
}
