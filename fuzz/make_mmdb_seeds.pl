#!/usr/bin/perl
# Writes the seeds of the MaxMind DB import fuzz target: small files of the
# layouts the import reads, and the hostile files it must refuse in bounds.
# The records are written by the test fixtures' writer (Debian's MaxMind DB
# writer); two files no writer makes are laid out here byte by byte.
#   make_mmdb_seeds.pl WRITE_MMDB.pl DIRECTORY
use strict;
use warnings;
use File::Path qw(make_path);
use File::Temp qw(tempdir);

my ( $writer, $dir ) = @ARGV;
die "usage: make_mmdb_seeds.pl WRITE_MMDB.pl DIRECTORY\n" unless defined $dir;
make_path($dir);
my $work = tempdir( CLEANUP => 1 );

my %tables = (
    city => '{"ip_version": 6, "alias_ipv6_to_ipv4": 1, "database_type": "GeoLite2-City", "networks": [
  ["1.0.0.0/24", {"country": {"names": {"en": "China", "zh-CN": "中国"}},
                  "subdivisions": [{"names": {"en": "Fujian"}}], "city": {"names": {"en": "Fuzhou"}},
                  "location": {"time_zone": "Asia/Shanghai", "accuracy_radius": 50}}],
  ["1.0.1.0", "1.0.1.9", {"registered_country": {"names": {"en": "Japan"}}}],
  ["2001:db8::/32", {"continent": {"names": {"en": "Europe"}}}]]}',
    flat => '{"ip_version": 4, "database_type": "Flat", "networks": [
  ["1.0.0.0/24", {"country_code": "US", "state1": "California", "city": "Mountain View"}],
  ["1.0.1.0/24", {"country_code": "JP", "city": "Tokyo"}]]}',
    fan_out => '{"ip_version": 4, "networks": [
  ["1.0.0.0/24", {"country": {"names": {"en": "Fan"}}, "fan": {"$fan_out": [24, 2]}}]]}',
    deep => '{"ip_version": 4, "networks": [
  ["1.0.0.0/24", {"country": {"names": {"en": "Deep"}}, "deep": {"$fan_out": [600, 1]}}]]}',
);
for my $name ( sort keys %tables ) {
    open my $out, '>:raw', "$work/$name.json" or die "cannot write $work/$name.json: $!\n";
    print $out $tables{$name};
    close $out;
    system( '/usr/bin/perl', $writer, "$work/$name.json", "$dir/$name" ) == 0 or die "cannot write the seed $name\n";
}

my $marker = "\xAB\xCD\xEFMaxMind.com";

# The metadata marker alone: no search tree, no metadata.
write_file( "$dir/marker_only", $marker );

# One node whose records both point to a record {"country": {"names": {"en": "M"}}},
# and metadata whose description is 24 levels of arrays of two pointers to
# the level below: what libmaxminddb would expand while opening the file.
sub str { my $s = shift; return chr( 0x40 | length $s ) . $s }
sub uint { my ( $type, $v ) = @_; my $b = pack( 'N', $v ); $b =~ s/^\0+//; return chr( ( $type << 5 ) | length $b ) . $b }
sub u64 { my $v = shift; my $b = pack( 'Q>', $v ); $b =~ s/^\0+//; return chr( length $b ) . "\x02" . $b }  # extended type 9
sub ptr { my $off = shift; return chr( 0x20 | ( ( $off >> 8 ) & 7 ) ) . chr( $off & 0xFF ) }    # below 2048
sub map_of { my @kv = @_; return chr( 0xE0 | ( @kv / 2 ) ) . join '', @kv }
my $record = 1 + 16;    # node count + the data section separator
my $tree = pack( 'N', $record ) . pack( 'N', $record );
$tree = substr( $tree, 1, 3 ) . substr( $tree, 5, 3 );    # 24-bit records
my $data = map_of( str('country'), map_of( str('names'), map_of( str('en'), str('M') ) ) );
my $meta_map = sub {
    my $description = shift;
    return map_of(
        str('node_count'),                  uint( 6, 1 ),
        str('record_size'),                 uint( 5, 24 ),
        str('ip_version'),                  uint( 5, 4 ),
        str('database_type'),               str('Fan-Metadata'),
        str('languages'),                   "\x01\x04" . str('en'),
        str('binary_format_major_version'), uint( 5, 2 ),
        str('binary_format_minor_version'), uint( 5, 0 ),
        str('build_epoch'),                 u64(1700000000),
        str('description'),                 map_of( str('en'), ptr($description) ),
    );
};
my $length = length $meta_map->(0);
my $levels = str('leaf');
my $below  = $length;
for ( 1 .. 24 ) {
    my $at = $length + length $levels;
    $levels .= "\x02\x04" . ptr($below) . ptr($below);    # an array of two
    $below = $at;
}
write_file( "$dir/metadata_fan_out", $tree . ( "\0" x 16 ) . $data . $marker . $meta_map->($below) . $levels );

sub write_file {
    my ( $path, $bytes ) = @_;
    open my $out, '>:raw', $path or die "cannot write $path: $!\n";
    print $out $bytes;
    close $out or die "cannot write $path: $!\n";
}
