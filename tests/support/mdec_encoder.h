// The MDEC tests encode with the project's encoder (tools/mdec); its names
// are reachable here under kelvantor::test as well.
#pragma once

#include "tools/mdec/mdec_encoder.h"

namespace kelvantor::test {

using kelvantor::mdec::MdecEncoderTables;
using kelvantor::mdec::mdec_encode_picture;
using kelvantor::mdec::mdec_encoder_decode_command;
using kelvantor::mdec::mdec_encoder_default_tables;
using kelvantor::mdec::mdec_encoder_scale_table;
using kelvantor::mdec::mdec_encoder_table_commands;
using kelvantor::mdec::mdec_test_picture;
using kelvantor::mdec::psnr_rgb;

}  // namespace kelvantor::test
