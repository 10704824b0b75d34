#!/usr/bin/perl
# Writes the hostile import inputs whose cost the benchmark measures at the
# build's settings, in DIRECTORY:
#   fan-out.mmdb   one record of 24 levels of two-element arrays, each
#                  element pointing to the array below (2**24 values in a few
#                  hundred bytes), through the test fixtures' writer
#   commas.csv     a CSV header and then a line of 100 MB of commas
# usage: make_hostile_inputs.pl WRITE_MMDB.pl DIRECTORY
use strict;
use warnings;

my ( $writer, $dir ) = @ARGV;
die "usage: make_hostile_inputs.pl WRITE_MMDB.pl DIRECTORY\n" unless defined $dir;
mkdir $dir unless -d $dir;
open my $table, '>:raw', "$dir/fan-out.json" or die "cannot write $dir/fan-out.json: $!\n";
print $table '{"ip_version": 4, "database_type": "Fan", "networks": [["1.0.0.0/24",
  {"country": {"names": {"en": "Fan"}}, "fan": {"$fan_out": [24, 2]}}]]}';
close $table;
system( '/usr/bin/perl', $writer, "$dir/fan-out.json", "$dir/fan-out.mmdb" ) == 0 or die "cannot write fan-out.mmdb\n";
unlink "$dir/fan-out.json";

open my $csv, '>:raw', "$dir/commas.csv" or die "cannot write $dir/commas.csv: $!\n";
print $csv "start,end,country,area\n";
print $csv ',' x ( 1 << 20 ) for 1 .. 100;
close $csv or die "cannot write $dir/commas.csv: $!\n";
